#include "app/stepfocus.h"

#include <QEvent>
#include <QGroupBox>

StepFocus::StepFocus(QWidget *window, const QList<QGroupBox *> &steps)
    : QObject(window), m_window(window), m_steps(steps)
{
    for (QGroupBox *step : steps) {
        step->installEventFilter(this);
        for (QWidget *control : step->findChildren<QWidget *>())
            control->installEventFilter(this);
    }
}

bool StepFocus::eventFilter(QObject * /*watched*/, QEvent *event)
{
    // A step or a control came, went, or can no longer be pressed (or can again).
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        keepFocus();
        break;
    default:
        break;
    }
    return false;
}

void StepFocus::keepFocus()
{
    QWidget *holder = m_window->focusWidget();
    QGroupBox *step = visibleStep();
    if (!step) {
        // Between two steps: Qt would leave the focus on a control of the step just hidden, where
        // Space still presses it.
        if (holder)
            holder->clearFocus();
        return;
    }
    // A control of the visible step keeps the focus the user gave it.
    if (holder && holder != step && step->isAncestorOf(holder) && canTakeFocus(holder))
        return;
    QWidget *control = firstControl(step);
    QWidget *target = control ? control : static_cast<QWidget *>(step);
    if (holder != target)
        target->setFocus(Qt::OtherFocusReason);
}

QGroupBox *StepFocus::visibleStep() const
{
    for (QGroupBox *step : m_steps)
        if (step->isVisibleTo(m_window))
            return step;
    return nullptr;
}

QWidget *StepFocus::firstControl(QGroupBox *step) const
{
    // The focus chain runs through the whole window, once round, in the order of the tab key.
    for (QWidget *control = step->nextInFocusChain(); control && control != step;
         control = control->nextInFocusChain())
        if (step->isAncestorOf(control) && canTakeFocus(control))
            return control;
    return nullptr;
}

bool StepFocus::canTakeFocus(const QWidget *control) const
{
    return (control->focusPolicy() & Qt::TabFocus) && control->isEnabled() &&
           control->isVisibleTo(m_window);
}
