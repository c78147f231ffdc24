// WakeTimer: wakes an engine that says when it next needs waking (the device session, the
// window's wizard) at or after that moment on the steady clock, never before it.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace vostrel {

class WakeTimer : public QObject
{
    Q_OBJECT

public:
    // A moment on the steady clock, in nanoseconds: finer than any wait, so that no wait ends
    // early by the rounding of the moment it began.
    using Time = std::chrono::nanoseconds;

    explicit WakeTimer(QObject *parent = nullptr);

    static Time now();

    // due() comes once, at or after `moment`; none stops the timer. A new moment replaces the
    // last one.
    void wakeAt(std::optional<Time> moment);
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }

signals:
    void due();

private:
    QTimer m_timer;
};

} // namespace vostrel
