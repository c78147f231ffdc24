// What assistive technology sees of a TColorProgress: a progress bar with its least, greatest
// and current value and the percentage it shows, named as the window names it, so that a screen
// reader can say "37 %".
#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

class TColorProgress;

class ColorProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ColorProgressAccessible(TColorProgress *bar);

    // Makes Qt's accessibility use this class for every TColorProgress; once is enough.
    static void install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;

    QVariant currentValue() const override;
    // The bar shows the transfer's progress; nobody sets it from outside.
    void setCurrentValue(const QVariant &value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    TColorProgress *bar() const;
};
