#include "app/wizard.h"

Wizard::Transition Wizard::GoToStep(Time now)
{
    const auto wait = [&](std::chrono::milliseconds duration, Work work) {
        m_pending = work;
        m_dueAt = now + duration;
    };
    switch (m_step) {
    case 2:
        cancelWaits();
        // The download runs in the background and moves the wizard on when it has ended; the
        // window stays responsive meanwhile, so no pause follows it.
        return {2, Work::Download};
    case 3:
        cancelWaits();
        wait(m_waits.beforeConnect, Work::Connect);
        return {3, Work::None};
    case 4:
        cancelWaits();
        wait(m_waits.beforeUpdate, Work::UpdateDevice);
        return {4, Work::None};
    default:
        return {};
    }
}

Wizard::Work Wizard::takeDue(Time now)
{
    if (!m_dueAt || *m_dueAt > now)
        return Work::None;
    const Work work = m_pending;
    cancelWaits();
    return work;
}

void Wizard::cancelWaits()
{
    m_pending = Work::None;
    m_dueAt.reset();
}

void Wizard::doneByUser(Work work)
{
    if (m_pending == work)
        cancelWaits();
}
