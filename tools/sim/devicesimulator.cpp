#include "devicesimulator.h"

#include "sim/ptypair.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vostrel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr qint64 BitsPerByte = 10; // 8N1: start bit, 8 data bits, stop bit
constexpr qint64 NanosecondsPerSecond = 1'000'000'000;
// The device's thread sleeps until something is due: a byte's arrival, an answer, a timer of the
// device. Without any, it looks up this often all the same.
constexpr milliseconds IdlePoll(1000);
// While no program has the line open, whether one opened it without writing is looked at this
// often (what one writes wakes the device at once).
constexpr milliseconds ClosedLinePoll(50);
// Answer bytes back to back go out in one write once the last is due, but no later than this
// after the first (a flood never ends).
constexpr std::chrono::microseconds OutputBatch(1000);
// Answers the pseudo-terminal did not take yet, as an adapter's buffer holds them for a program
// that does not read: beyond this they are lost.
constexpr qsizetype MaxUnwritten = 4096;

constexpr Clock::time_point Never = Clock::time_point::max();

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

QByteArray DeviceSimulator::lineIn() const
{
    std::lock_guard lock(m_mutex);
    return m_lineIn;
}

QByteArray DeviceSimulator::lineOut() const
{
    std::lock_guard lock(m_mutex);
    return m_lineOut;
}

std::chrono::nanoseconds DeviceSimulator::cpuTime() const
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        return m_cpuTime;
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(const_cast<std::thread &>(m_thread).native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &used) != 0)
        return m_cpuTime;
    return m_cpuTime + std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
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
    const Clock::duration byteTime = m_options.baud > 0
                                         ? Clock::duration(std::chrono::nanoseconds(
                                               NanosecondsPerSecond * BitsPerByte / m_options.baud))
                                         : Clock::duration::zero();
    const milliseconds latency(m_options.latencyMs);
    std::deque<Timed> incoming; // bytes on their way in, each ready when its last bit arrived
    std::deque<Timed> outgoing; // answer bytes, each due when its last bit went out
    QByteArray unwritten;       // due, but not yet taken by the pseudo-terminal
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
    int seenFinished = device.stats().transfersFinished;
    bool lineOpen = false; // a program has the line open
    Clock::time_point lookAtLineAt = Never;
    // When a peer of noise next talks by itself.
    Clock::time_point chatterAt = Never;

    // The master side is watched edge-triggered: while no program has the line open it reports a
    // hang-up at every look, once here. A descriptor that is closed leaves the set by itself (a
    // new pseudo-terminal may get the same number).
    const int events = ::epoll_create1(EPOLL_CLOEXEC);
    auto watchLine = [&] {
        if (!m_pty)
            return;
        const int watched = m_pty->masterFd();
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.fd = watched;
        ::epoll_ctl(events, EPOLL_CTL_ADD, watched, &event);
        // Whether a program has it open shows with the first look.
        lookAtLineAt = Clock::now();
    };
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_wake[0];
        ::epoll_ctl(events, EPOLL_CTL_ADD, m_wake[0], &event);
    }
    watchLine();

    auto publish = [&] {
        {
            std::lock_guard lock(m_mutex);
            m_stats = device.stats();
            m_stats.lineOpen = lineOpen;
            m_lineQuiet = outgoing.empty() && unwritten.isEmpty() && hangUpAt == Never;
        }
        m_changed.notify_all();
    };
    auto queueAnswers = [&](const QList<SimulatedDevice::Answer> &answers, Clock::time_point at) {
        for (const SimulatedDevice::Answer &answer : answers) {
            const Clock::time_point due = at + latency + milliseconds(answer.delayMs);
            if (answer.hangUp)
                hangUpAt = std::min(hangUpAt, due);
            for (const char byte : answer.bytes) {
                txLineFree = std::max(txLineFree, due) + byteTime;
                outgoing.push_back({byte, txLineFree});
            }
        }
    };
    // Whole blocks, the start request and the end of a transfer, as the device takes them.
    auto noteFrames = [&](Clock::time_point at) {
        const SimulatedDevice::Stats &now = device.stats();
        if (device.frames() != seenFrames || now.transfers != seenTransfers) {
            seenFrames = device.frames();
            seenTransfers = now.transfers;
            lastFrameAt = at;
        }
        if (now.transfersFinished != seenFinished) {
            seenFinished = now.transfersFinished;
            // The firmware is kept before the last ACK leaves.
            if (m_onFinished)
                m_onFinished(now.firmware);
        }
    };
    // Hands the device the bytes that had arrived by `upTo`, each at its own moment, so that an
    // answer is due from the byte that completed what it answers; true when there were any.
    auto feedArrived = [&](Clock::time_point upTo) {
        bool fed = false;
        while (!incoming.empty() && incoming.front().at <= upTo) {
            const Clock::time_point at = incoming.front().at;
            QByteArray ready;
            while (!incoming.empty() && incoming.front().at == at) {
                ready.append(incoming.front().byte);
                incoming.pop_front();
            }
            lastByte = at;
            queueAnswers(device.feed(ready), at);
            noteFrames(at);
            fed = true;
        }
        return fed;
    };
    // The line goes: what was on its way is lost.
    auto hangUpLine = [&](Clock::time_point now) {
        device.unplug();
        disconnectLine();
        hangUpAt = Never;
        incoming.clear();
        outgoing.clear();
        unwritten.clear();
        lineOpen = false;
        lookAtLineAt = Never;
        if (m_options.replugMs > 0)
            replugAt = now + milliseconds(m_options.replugMs);
    };
    auto plugLineIn = [&] {
        connectLine();
        device.plugIn();
        replugAt = Never;
        watchLine();
    };
    // The first run of answer bytes back to back goes out in one write when its last byte is due
    // (as an adapter hands over a packet), at most OutputBatch after its first.
    auto outputDue = [&]() -> Clock::time_point {
        if (outgoing.empty())
            return Never;
        const Clock::time_point limit = outgoing.front().at + OutputBatch;
        Clock::time_point due = outgoing.front().at;
        for (const Timed &t : outgoing) {
            if (t.at > due + byteTime || t.at > limit)
                break;
            due = t.at;
        }
        return due;
    };

    while (!m_stop) {
        Clock::time_point next = Clock::now() + IdlePoll;
        if (!incoming.empty())
            next = std::min(next, incoming.back().at);
        next = std::min({next, outputDue(), hangUpAt, replugAt, repeatAt, lookAtLineAt, chatterAt});
        const bool silenceWatched = device.watchesSilence() && outgoing.empty();
        if (silenceWatched)
            next = std::min(next, lastFrameAt + silencePeriod);
        if (device.hasPartialBlock() && incoming.empty())
            next = std::min(next, lastByte + milliseconds(BlockGapTimeoutMs));

        pollfd ready{events, POLLIN, 0};
        const auto wait = std::max<Clock::duration>(Clock::duration::zero(), next - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{time_t(ns / NanosecondsPerSecond), long(ns % NanosecondsPerSecond)};
        ::ppoll(&ready, 1, &timeout, nullptr);
        if (m_stop)
            break;

        Clock::time_point now = Clock::now();
        bool changed = false;
        bool readable = false;
        bool writable = false;
        bool hungUp = false;
        epoll_event happened[4];
        const int n = ::epoll_wait(events, happened, 4, 0);
        for (int k = 0; k < n; ++k) {
            if (happened[k].data.fd == m_wake[0]) {
                char drain[16];
                while (::read(m_wake[0], drain, sizeof drain) > 0) {
                }
                continue;
            }
            if (!m_pty || happened[k].data.fd != m_pty->masterFd())
                continue;
            readable = readable || (happened[k].events & EPOLLIN);
            writable = writable || (happened[k].events & EPOLLOUT);
            hungUp = hungUp || (happened[k].events & EPOLLHUP);
        }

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

        if (m_pty) {
            if (readable) {
                const QByteArray bytes = m_pty->readAvailable();
                if (m_options.recordLine && !bytes.isEmpty()) {
                    std::lock_guard lock(m_mutex);
                    m_lineIn += bytes;
                }
                for (const char byte : bytes) {
                    rxLineFree = std::max(rxLineFree, now) + byteTime;
                    incoming.push_back({byte, byteTime.count() ? rxLineFree : now});
                }
                // What a program wrote shows that it has the line open.
                if (!bytes.isEmpty() && !lineOpen) {
                    lineOpen = true;
                    lookAtLineAt = Never;
                    changed = true;
                }
            }
            if (now >= lookAtLineAt) {
                pollfd line{m_pty->masterFd(), 0, 0};
                ::poll(&line, 1, 0);
                hungUp = (line.revents & POLLHUP) != 0;
                if (!hungUp && !lineOpen) {
                    lineOpen = true;
                    changed = true;
                }
                lookAtLineAt = hungUp ? now + ClosedLinePoll : Never;
            }
            if (hungUp) {
                // No program has the line open any more: its exclusive mode goes, and answers
                // due now reach nobody, as with an adapter's driver.
                if (lineOpen) {
                    releaseLine();
                    changed = true;
                }
                lineOpen = false;
                unwritten.clear();
                if (lookAtLineAt == Never)
                    lookAtLineAt = now + ClosedLinePoll;
            }
        }

        // The device's own timers, in the order of the line with the bytes that arrived.
        for (;;) {
            Clock::time_point timer = Never;
            if (repeatAt <= now)
                timer = repeatAt;
            if (chatterAt <= now)
                timer = std::min(timer, chatterAt);
            const Clock::time_point silenceAt =
                device.watchesSilence() && outgoing.empty() ? lastFrameAt + silencePeriod : Never;
            if (silenceAt <= now)
                timer = std::min(timer, silenceAt);
            if (timer == Never)
                break;
            // A block that was complete before the timer fired stops it.
            changed = feedArrived(timer) || changed;
            if (timer == chatterAt) {
                queueAnswers(device.chatter(), timer);
                chatterAt = device.chatters()
                                ? timer + std::chrono::microseconds(device.nextChatterUs())
                                : Never;
            } else if (timer == repeatAt) {
                if (device.awaitsFirstBlock()) {
                    queueAnswers(device.repeatStartRequest(), timer);
                    repeatAt += repeatPeriod;
                } else {
                    repeatAt = Never;
                }
            } else if (device.watchesSilence() && outgoing.empty() &&
                       timer >= lastFrameAt + silencePeriod) {
                queueAnswers(device.silenceElapsed(), timer);
                lastFrameAt = timer;
            }
            changed = true;
        }
        changed = feedArrived(now) || changed;
        if (!device.chatters())
            chatterAt = Never;
        else if (chatterAt == Never)
            chatterAt = now + std::chrono::microseconds(device.nextChatterUs());
        if (!device.awaitsFirstBlock())
            repeatAt = Never;
        else if (repeatAt == Never)
            repeatAt = now + repeatPeriod; // the first "C" just went out
        if (device.hasPartialBlock() && incoming.empty() &&
            now >= lastByte + milliseconds(BlockGapTimeoutMs))
            device.dropPartialBlock();
        // What the device did is known before its answer reaches the line.
        if (changed)
            publish();

        // The answers that are due; nobody hears them while no program has the line open.
        now = Clock::now();
        bool sent = false;
        while (!outgoing.empty() && outgoing.front().at <= now) {
            if (lineOpen && unwritten.size() < MaxUnwritten)
                unwritten.append(outgoing.front().byte);
            outgoing.pop_front();
            sent = true;
        }
        if (!unwritten.isEmpty() && m_pty && (sent || writable)) {
            const ssize_t written =
                ::write(m_pty->masterFd(), unwritten.constData(), size_t(unwritten.size()));
            if (written > 0 && m_options.recordLine) {
                std::lock_guard lock(m_mutex);
                m_lineOut += unwritten.first(written);
            }
            if (written > 0)
                unwritten.remove(0, written);
            else if (written < 0 && errno != EAGAIN && errno != EINTR)
                unwritten.clear(); // the line is gone; a real device's answer is lost the same
        }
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
    ::close(events);
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    {
        std::lock_guard lock(m_mutex);
        m_cpuTime += std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }
    publish();
}

} // namespace vostrel
