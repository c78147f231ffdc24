#include "devicesimulator.h"

#include "ptypair.h"

#include <chrono>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <unistd.h>

namespace vostrel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int BitsPerByte = 10;       // 8N1: start bit, 8 data bits, stop bit
constexpr milliseconds IdlePoll(200); // wakes up now and then even when idle

struct Timed
{
    char byte = 0;
    Clock::time_point at;
};

} // namespace

DeviceSimulator::DeviceSimulator(const DeviceSimOptions &options)
    : m_options(options), m_pty(std::make_unique<Pty>())
{
    m_portPath = m_pty->slavePath();
    m_stats.mode = options.startInBootloader ? SimulatedDevice::Mode::Bootloader
                                             : SimulatedDevice::Mode::Application;
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("device simulator: cannot create its wake-up pipe");
}

DeviceSimulator::~DeviceSimulator()
{
    stop();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QString DeviceSimulator::portPath() const
{
    return m_portPath;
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

bool DeviceSimulator::waitForEnd(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, milliseconds(timeoutMs), [this] {
        const bool ended = m_stats.mode == SimulatedDevice::Mode::Finished ||
                           m_stats.mode == SimulatedDevice::Mode::Failed ||
                           m_stats.mode == SimulatedDevice::Mode::HungUp;
        return ended && (m_lineQuiet || !m_thread.joinable());
    });
}

SimulatedDevice::Stats DeviceSimulator::stats() const
{
    std::lock_guard lock(m_mutex);
    return m_stats;
}

void DeviceSimulator::run()
{
    // Answers are due to the microsecond; the default 50 us timer slack would add up per block.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    SimulatedDevice device(m_options);
    const microseconds byteTime(m_options.baud > 0 ? 1000000LL * BitsPerByte / m_options.baud : 0);
    std::deque<Timed> incoming; // bytes on their way in, each ready when its last bit arrived
    std::deque<Timed> outgoing; // answer bytes, each written when its last bit went out
    Clock::time_point rxLineFree = Clock::now();
    Clock::time_point txLineFree = Clock::now();
    Clock::time_point lastByte = Clock::now();
    Clock::time_point hangUpAt = Clock::time_point::max();
    // The bootloader's own timer that says "C" again while its first block has not come.
    const milliseconds repeatPeriod(m_options.repeatStartMs);
    Clock::time_point repeatAt = Clock::time_point::max();

    auto publish = [&] {
        {
            std::lock_guard lock(m_mutex);
            m_stats = device.stats();
            m_lineQuiet = outgoing.empty() && hangUpAt == Clock::time_point::max();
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
        const int fd = m_pty->masterFd();
        Clock::time_point next = Clock::now() + IdlePoll;
        if (!incoming.empty())
            next = std::min(next, incoming.front().at);
        if (!outgoing.empty())
            next = std::min(next, outgoing.front().at);
        next = std::min(next, hangUpAt);
        next = std::min(next, repeatAt);
        if (device.hasPartialBlock())
            next = std::min(next, lastByte + milliseconds(BlockGapTimeoutMs));

        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const auto wait = std::max<Clock::duration>(Clock::duration::zero(), next - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        ::ppoll(fds, fd >= 0 ? 2 : 1, &timeout, nullptr);
        if (m_stop)
            break;

        Clock::time_point now = Clock::now();
        if (fd >= 0 && (fds[1].revents & POLLIN)) {
            const QByteArray bytes = m_pty->readAvailable();
            for (const char byte : bytes) {
                rxLineFree = std::max(rxLineFree, now) + byteTime;
                incoming.push_back({byte, byteTime.count() ? rxLineFree : now});
            }
        }

        bool fed = false;
        bool repeated = false;
        if (now >= repeatAt) {
            // In the order of the line: a block that was complete before the timer fired stops it.
            fed = feedArrived(repeatAt, now);
            if (device.awaitsFirstBlock()) {
                queueAnswers(device.repeatStartRequest(), now);
                repeated = true;
                repeatAt += repeatPeriod;
            } else {
                repeatAt = Clock::time_point::max();
            }
        }
        fed = feedArrived(now, now) || fed;
        if (!device.awaitsFirstBlock())
            repeatAt = Clock::time_point::max();
        else if (repeatAt == Clock::time_point::max())
            repeatAt = now + repeatPeriod; // the first "C" just went out
        if (!fed && device.hasPartialBlock() && now >= lastByte + milliseconds(BlockGapTimeoutMs)) {
            device.dropPartialBlock();
        }

        now = Clock::now();
        QByteArray send;
        while (!outgoing.empty() && outgoing.front().at <= now) {
            send.append(outgoing.front().byte);
            outgoing.pop_front();
        }
        if (!send.isEmpty() && m_pty->masterFd() >= 0) {
            try {
                m_pty->write(send);
            } catch (const std::runtime_error &) {
                // The line is gone; a real device's answer would be lost just the same.
            }
        }
        bool changed = !send.isEmpty() || fed || repeated;
        if (now >= hangUpAt) {
            m_pty->hangUp();
            hangUpAt = Clock::time_point::max();
            incoming.clear();
            outgoing.clear();
            changed = true;
        }
        if (changed)
            publish();
    }
    publish();
}

} // namespace vostrel
