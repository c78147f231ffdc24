/*
 * Drives an XmodemSender over two plain file descriptors, waiting in poll() instead of an event
 * loop. run() writes what the sender hands back and feeds it the bytes, timeouts and hang-ups that
 * follow. Both read loops drain the input until read() fails, so the input descriptor must be
 * non-blocking, as openPort() makes it.
 */
#include "fdtransfer.h"

#include "protocol/wire.h"
#include "protocol/xmodemsender.h"
#include "sim/ptypair.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vostrel {

int FdTransfer::openPort(const QString &path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("open " + path.toStdString() + ": " + std::strerror(errno));
    termios tio{};
    // A descriptor that is no terminal fails here and is used as it is.
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetspeed(&tio, B115200);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

void FdTransfer::write(const QByteArray &bytes)
{
    writeAll(m_out, bytes);
}

// `count` only ends the wait: with 1 asked for and 3 bytes there, all 3 come back. A timeout or
// hang-up returns what came so far, maybe nothing.
QByteArray FdTransfer::read(int count, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        char buf[4096];
        const ssize_t n = ::read(m_in, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno != EAGAIN))
            break; // hung up
        if (out.size() >= count || clock.elapsed() >= timeoutMs)
            break;
        // At least 1 ms, since a negative timeout would make poll() wait for ever.
        pollfd p{m_in, POLLIN, 0};
        ::poll(&p, 1, int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
    }
    return out;
}

bool FdTransfer::waitForStart(const QByteArray &wakeUp, int intervalMs, int maxWakeups)
{
    for (int i = 0; i < maxWakeups; ++i) {
        if (!wakeUp.isEmpty())
            write(wakeUp);
        // Any byte ends this wait, so a wrong one brings the next wake-up early.
        const QByteArray reply = read(1, intervalMs);
        if (reply.startsWith(wire::StartRequest))
            return true;
    }
    return false;
}

std::chrono::nanoseconds FdTransfer::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void FdTransfer::discardInput()
{
    char buf[512];
    while (::read(m_in, buf, sizeof buf) > 0) {
    }
}

void FdTransfer::run(XmodemSender &sender)
{
    QElapsedTimer sinceWrite;
    // `bytes` were made for this moment; the sender counts its answer time from it.
    auto send = [&](const QByteArray &bytes) {
        if (bytes.isEmpty())
            return;
        if (m_writeDelayUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(m_writeDelayUs));
        // Comes after the delay, so that a stale answer is not taken for the reply to these bytes.
        discardInput();
        try {
            write(bytes);
        } catch (const std::runtime_error &) {
            sender.onDisconnected();
        }
        sinceWrite.start();
    };
    send(sender.start(now()));
    while (sender.isRunning()) {
        pollfd p{m_in, POLLIN, 0};
        // With a timeout of 1000 ms and 1200 elapsed this is -200, which poll() gets as 0.
        const qint64 left = sender.timeoutMs() - sinceWrite.elapsed();
        // An answer that came before the timeout is taken first, however late it is read.
        ::poll(&p, 1, int(std::max<qint64>(left, 0)));
        if (p.revents == 0) {
            // Time left means poll() was interrupted: wait again for the rest.
            if (left <= 0)
                send(sender.onTimeout(now()));
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(m_in, buf, sizeof buf);
        if (n > 0)
            send(sender.onBytes(QByteArrayView(buf, n), now()));
        else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            sender.onDisconnected();
    }
}

} // namespace vostrel
