// StepFocus: the keyboard focus follows the wizard's visible step, so that no key can press a
// control the user does not see. When a step's group box is shown the focus goes to its first
// control that can be pressed, or to the box itself when it has none; a control that is hidden or
// disabled while it holds the focus hands it on within the visible step, and a control that
// appears in a step whose box holds the focus takes it.
#pragma once

#include <QList>
#include <QObject>

class QGroupBox;
class QWidget;

class StepFocus : public QObject
{
    Q_OBJECT

public:
    // Watches the `steps` of `window` and the controls in them; owned by the window.
    StepFocus(QWidget *window, const QList<QGroupBox *> &steps);

    // Puts the focus where it belongs now.
    void keepFocus();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QGroupBox *visibleStep() const;
    // The first control of `step`, in the order of the focus chain, that the user can see and
    // press; none when it has no such control.
    QWidget *firstControl(QGroupBox *step) const;
    bool canTakeFocus(const QWidget *control) const;

    QWidget *m_window;
    QList<QGroupBox *> m_steps;
};
