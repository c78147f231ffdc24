#include "update/waketimer.h"

#include <algorithm>

namespace vostrel {

WakeTimer::WakeTimer(QObject *parent) : QObject(parent)
{
    // Qt's default coarse timers may fire up to 5 % early; a precise one does not, and its
    // interval is rounded up to the next millisecond.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &WakeTimer::due);
}

WakeTimer::Time WakeTimer::now()
{
    return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now().time_since_epoch());
}

void WakeTimer::wakeAt(std::optional<Time> moment)
{
    if (!moment) {
        m_timer.stop();
        return;
    }
    m_timer.start(std::max(std::chrono::milliseconds(0),
                           std::chrono::ceil<std::chrono::milliseconds>(*moment - now())));
}

} // namespace vostrel
