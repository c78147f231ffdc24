// Drives the XMODEM-CRC sender over a plain file descriptor (a pty slave opened raw), for the
// tests and benchmarks that run the transfer without the window or the serial component.
#pragma once

#include <QByteArray>
#include <QString>

namespace vostrel {

class XmodemSender;

class FdTransfer
{
public:
    // Opens a serial device path read-write, non-blocking, raw 8-bit; throws std::runtime_error.
    static int openPort(const QString &path);

    // Works on `fd` without owning it.
    explicit FdTransfer(int fd) : m_fd(fd) {}

    // Writes `wakeUp` every intervalMs, up to maxWakeups times, until a read begins with "C"
    // (with an empty wakeUp it only waits maxWakeups * intervalMs). True when the start came.
    bool waitForStart(const QByteArray &wakeUp, int intervalMs, int maxWakeups);
    // Runs the sender to its end: writes what it returns, feeds what arrives, fires its timeout.
    void run(XmodemSender &sender);

    void write(const QByteArray &bytes);
    // Reads what arrives within timeoutMs, at least `count` bytes if they come in time.
    QByteArray read(int count, int timeoutMs);

private:
    int m_fd;
};

} // namespace vostrel
