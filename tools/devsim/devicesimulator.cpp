#include "devicesimulator.h"

#include "ptypair.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vostrel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int BitsPerByte = 10;       // 8N1: start bit, 8 data bits, stop bit
constexpr milliseconds IdlePoll(200); // wakes up now and then even when idle
// While no program has the line open, the master side reports a hang-up at every look: it is
// looked at again this much later.
constexpr milliseconds ClosedLinePoll(5);

struct Timed
{
    char byte = 0;
    Clock::time_point at;
};

} // namespace

DeviceSimulator::DeviceSimulator(const DeviceSimOptions &options)
    : m_options(options), m_device(std::make_unique<SimulatedDevice>(options))
{
    m_stats = m_device->stats();
    // The lasting name is the simulator's own: it never takes over a name that is there.
    if (!connectLine())
        throw std::runtime_error("device simulator: cannot make the link " +
                                 m_options.link.toStdString() + ": " + std::strerror(errno));
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("device simulator: cannot create its wake-up pipe");
}

DeviceSimulator::~DeviceSimulator()
{
    stop();
    disconnectLine();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QString DeviceSimulator::portPath() const
{
    std::lock_guard lock(m_mutex);
    return m_portPath;
}

int DeviceSimulator::plugIns() const
{
    std::lock_guard lock(m_mutex);
    return m_plugIns;
}

bool DeviceSimulator::connectLine()
{
    if (m_pty)
        return true;
    auto pty = std::make_unique<Pty>();
    // The device's side of an adapter is no program: nothing holds the line but the updater.
    pty->holdSlave(false);
    const QString path = pty->slavePath();
    {
        std::lock_guard lock(m_mutex);
        m_pty = std::move(pty);
        m_portPath = path;
        ++m_plugIns;
    }
    // symlink() never replaces a name that is there.
    return m_options.link.isEmpty() ||
           ::symlink(QFile::encodeName(path).constData(),
                     QFile::encodeName(m_options.link).constData()) == 0;
}

void DeviceSimulator::disconnectLine()
{
    if (!m_pty)
        return;
    const QString path = m_pty->slavePath();
    m_pty->hangUp();
    {
        std::lock_guard lock(m_mutex);
        m_pty.reset();
        m_portPath.clear();
    }
    if (m_options.link.isEmpty())
        return;
    // Only the simulator's own link goes: one that leads to its pseudo-terminal.
    const QByteArray link = QFile::encodeName(m_options.link);
    char target[4096];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && QByteArray(target, n) == QFile::encodeName(path))
        ::unlink(link.constData());
}

void DeviceSimulator::start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        return;
    m_stop = false;
    char drain[16];
    while (::read(m_wake[0], drain, sizeof drain) > 0) {
    }
    m_thread = std::thread([this] { run(); });
}

void DeviceSimulator::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_stop = true;
        thread = std::move(m_thread);
    }
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &one, 1);
    thread.join();
    m_changed.notify_all();
}

void DeviceSimulator::request(Request what)
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) {
        // Nobody else touches the line or the device before the thread runs.
        lock.unlock();
        if (what == Request::Unplug) {
            m_device->unplug();
            disconnectLine();
        } else {
            connectLine();
            m_device->plugIn();
        }
        lock.lock();
        m_stats = m_device->stats();
        return;
    }
    m_request = what;
    const int ticket = ++m_requestTicket;
    const char one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &one, 1);
    m_changed.wait(lock, [&] { return m_doneTicket >= ticket || !m_thread.joinable(); });
}

void DeviceSimulator::unplug()
{
    request(Request::Unplug);
}

void DeviceSimulator::plugIn()
{
    request(Request::PlugIn);
}

bool DeviceSimulator::waitForEnd(int timeoutMs)
{
    return waitFor([](const SimulatedDevice::Stats &s) { return s.transfersEnded > 0; }, timeoutMs);
}

bool DeviceSimulator::waitFor(const std::function<bool(const SimulatedDevice::Stats &)> &condition,
                              int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, milliseconds(timeoutMs), [&] {
        return condition(m_stats) && (m_lineQuiet || !m_thread.joinable());
    });
}

SimulatedDevice::Stats DeviceSimulator::stats() const
{
    std::lock_guard lock(m_mutex);
    return m_stats;
}

void DeviceSimulator::releaseLine()
{
    // A real adapter's driver forgets the port's exclusive mode when the last program closes it; a
    // pseudo-terminal keeps it while its master is open, even after a program that was killed.
    const int fd = ::open(QFile::encodeName(m_pty->slavePath()).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return; // only the superuser opens a line in exclusive mode
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void DeviceSimulator::run()
{
    // Answers are due to the microsecond; the default 50 us timer slack would add up per block.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    SimulatedDevice &device = *m_device;
    const microseconds byteTime(m_options.baud > 0 ? 1000000LL * BitsPerByte / m_options.baud : 0);
    constexpr Clock::time_point Never = Clock::time_point::max();
    std::deque<Timed> incoming; // bytes on their way in, each ready when its last bit arrived
    std::deque<Timed> outgoing; // answer bytes, each written when its last bit went out
    Clock::time_point rxLineFree = Clock::now();
    Clock::time_point txLineFree = Clock::now();
    Clock::time_point lastByte = Clock::now();
    Clock::time_point hangUpAt = Never;
    Clock::time_point replugAt = Never;
    // The bootloader's own timer that says "C" again while its first block has not come.
    const milliseconds repeatPeriod(m_options.repeatStartMs);
    Clock::time_point repeatAt = Never;
    // The bootloader's timeout, counted from the last whole block, the start request or the last
    // answer, whichever came last; not while an answer is on its way.
    const milliseconds silencePeriod(m_options.silenceTimeoutMs);
    Clock::time_point lastFrameAt = Clock::now();
    int seenFrames = device.frames();
    int seenTransfers = device.stats().transfers;
    bool lineOpen = false; // a program has the line open
    Clock::time_point lookAtLineAt = Clock::now();

    auto publish = [&] {
        {
            std::lock_guard lock(m_mutex);
            m_stats = device.stats();
            m_stats.lineOpen = lineOpen;
            m_lineQuiet = outgoing.empty() && hangUpAt == Never;
        }
        m_changed.notify_all();
    };
    auto queueAnswers = [&](const QList<SimulatedDevice::Answer> &answers, Clock::time_point at) {
        for (const SimulatedDevice::Answer &answer : answers) {
            const Clock::time_point due = at + milliseconds(m_options.latencyMs + answer.delayMs);
            if (answer.hangUp)
                hangUpAt = std::min(hangUpAt, due);
            for (const char byte : answer.bytes) {
                txLineFree = std::max(txLineFree, due) + byteTime;
                outgoing.push_back({byte, txLineFree});
            }
        }
    };
    // The line goes: what was on its way is lost.
    auto hangUpLine = [&](Clock::time_point now) {
        device.unplug();
        disconnectLine();
        hangUpAt = Never;
        incoming.clear();
        outgoing.clear();
        if (m_options.replugMs > 0)
            replugAt = now + milliseconds(m_options.replugMs);
    };
    auto plugLineIn = [&] {
        connectLine();
        device.plugIn();
        replugAt = Never;
    };
    // Hands the device the bytes that had arrived by `upTo`; true when there were any.
    auto feedArrived = [&](Clock::time_point upTo, Clock::time_point now) {
        QByteArray ready;
        while (!incoming.empty() && incoming.front().at <= upTo) {
            ready.append(incoming.front().byte);
            incoming.pop_front();
        }
        if (ready.isEmpty())
            return false;
        lastByte = now;
        queueAnswers(device.feed(ready), now);
        return true;
    };

    while (!m_stop) {
        const bool lookAtLine = m_pty && Clock::now() >= lookAtLineAt;
        const int fd = lookAtLine ? m_pty->masterFd() : -1;
        Clock::time_point next = Clock::now() + IdlePoll;
        if (!incoming.empty())
            next = std::min(next, incoming.front().at);
        if (!outgoing.empty())
            next = std::min(next, outgoing.front().at);
        next = std::min({next, hangUpAt, replugAt, repeatAt});
        if (m_pty && !lookAtLine)
            next = std::min(next, lookAtLineAt);
        if (device.watchesSilence() && outgoing.empty())
            next = std::min(next, lastFrameAt + silencePeriod);
        if (device.hasPartialBlock())
            next = std::min(next, lastByte + milliseconds(BlockGapTimeoutMs));

        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const auto wait = std::max<Clock::duration>(Clock::duration::zero(), next - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        ::ppoll(fds, fd >= 0 ? 2 : 1, &timeout, nullptr);
        if (m_stop)
            break;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }

        Clock::time_point now = Clock::now();
        bool changed = false;
        Request requested = Request::None;
        int ticket = 0;
        {
            std::lock_guard lock(m_mutex);
            std::swap(requested, m_request);
            ticket = m_requestTicket;
        }
        if (requested == Request::Unplug && m_pty) {
            hangUpLine(now);
            replugAt = Never; // pulled by hand: plugged in by hand
            changed = true;
        } else if (requested == Request::PlugIn && !m_pty) {
            plugLineIn();
            changed = true;
        }
        if (!m_pty && now >= replugAt) {
            plugLineIn();
            changed = true;
        }

        if (fd >= 0 && m_pty && m_pty->masterFd() == fd) {
            if (fds[1].revents & POLLIN) {
                const QByteArray bytes = m_pty->readAvailable();
                for (const char byte : bytes) {
                    rxLineFree = std::max(rxLineFree, now) + byteTime;
                    incoming.push_back({byte, byteTime.count() ? rxLineFree : now});
                }
            }
            // A hang-up on the master side: no program has the line open.
            const bool open = (fds[1].revents & POLLHUP) == 0;
            if (!open) {
                if (lineOpen)
                    releaseLine();
                lookAtLineAt = now + ClosedLinePoll;
            }
            changed = changed || open != lineOpen;
            lineOpen = open;
        }

        bool fed = false;
        if (now >= repeatAt) {
            // In the order of the line: a block that was complete before the timer fired stops it.
            fed = feedArrived(repeatAt, now);
            if (device.awaitsFirstBlock()) {
                queueAnswers(device.repeatStartRequest(), now);
                changed = true;
                repeatAt += repeatPeriod;
            } else {
                repeatAt = Never;
            }
        }
        fed = feedArrived(now, now) || fed;
        if (device.frames() != seenFrames || device.stats().transfers != seenTransfers) {
            seenFrames = device.frames();
            seenTransfers = device.stats().transfers;
            lastFrameAt = now;
        }
        if (device.watchesSilence() && outgoing.empty() && now >= lastFrameAt + silencePeriod) {
            queueAnswers(device.silenceElapsed(), now);
            lastFrameAt = now;
            changed = true;
        }
        if (!device.awaitsFirstBlock())
            repeatAt = Never;
        else if (repeatAt == Never)
            repeatAt = now + repeatPeriod; // the first "C" just went out
        if (!fed && device.hasPartialBlock() && now >= lastByte + milliseconds(BlockGapTimeoutMs)) {
            device.dropPartialBlock();
        }
        changed = changed || fed;
        // What the device did is known before its answer reaches the line.
        if (changed)
            publish();

        now = Clock::now();
        QByteArray send;
        while (!outgoing.empty() && outgoing.front().at <= now) {
            send.append(outgoing.front().byte);
            outgoing.pop_front();
        }
        if (!send.isEmpty() && m_pty && m_pty->masterFd() >= 0) {
            try {
                m_pty->write(send);
            } catch (const std::runtime_error &) {
                // The line is gone; a real device's answer would be lost just the same.
            }
        }
        bool sent = !send.isEmpty();
        // The bootloader's timeout counts from its last answer too: one held back (a slow
        // device) is no silence of the updater's.
        if (sent)
            lastFrameAt = now;
        if (now >= hangUpAt) {
            hangUpLine(now);
            sent = true;
        }
        if (sent)
            publish();
        if (requested != Request::None) {
            {
                std::lock_guard lock(m_mutex);
                m_doneTicket = ticket;
            }
            publish();
        }
    }
    publish();
}

} // namespace vostrel
