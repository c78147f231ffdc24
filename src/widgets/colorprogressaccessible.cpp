/*
 * Lets assistive technology read a TColorProgress through Qt's accessibility. The factory,
 * registered once, wraps a bar in an interface that answers as widget and as value. Each answer is
 * read from the bar when asked for, so no copy can go stale.
 */
#include "widgets/colorprogressaccessible.h"

#include "widgets/colorprogress.h"

namespace {
QAccessibleInterface *makeInterface(const QString &className, QObject *object)
{
    // Null tells Qt that this factory has nothing for the class, so other factories may answer.
    if (className == QLatin1String(TColorProgress::staticMetaObject.className()))
        if (auto *bar = qobject_cast<TColorProgress *>(object))
            return new ColorProgressAccessible(bar);
    return nullptr;
}
} // namespace

ColorProgressAccessible::ColorProgressAccessible(TColorProgress *bar)
    : QAccessibleWidget(bar, QAccessible::ProgressBar)
{}

void ColorProgressAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

TColorProgress *ColorProgressAccessible::bar() const
{
    // The cast holds because the constructor accepts nothing but a TColorProgress.
    return static_cast<TColorProgress *>(widget());
}

void *ColorProgressAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // With two bases the cast matters: it moves the pointer to the value part, which a plain this
    // would miss.
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ColorProgressAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return bar()->text();
    return QAccessibleWidget::text(kind);
}

QVariant ColorProgressAccessible::currentValue() const
{
    return bar()->progress();
}

void ColorProgressAccessible::setCurrentValue(const QVariant & /*value*/) {}

QVariant ColorProgressAccessible::maximumValue() const
{
    return bar()->maxValue();
}

QVariant ColorProgressAccessible::minimumValue() const
{
    return bar()->minValue();
}

QVariant ColorProgressAccessible::minimumStepSize() const
{
    return 0;
}
