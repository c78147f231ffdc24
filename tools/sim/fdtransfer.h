// Drives the XMODEM-CRC sender over a plain file descriptor (a pty slave opened raw), for the
// tests and benchmarks that run the transfer without the window or the serial component.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace vostrel {

class XmodemSender;

class FdTransfer
{
public:
    // Opens a serial device path read-write, non-blocking, raw 8-bit; throws std::runtime_error.
    static int openPort(const QString &path);

    // Works on `fd` without owning it.
    explicit FdTransfer(int fd) : m_in(fd), m_out(fd) {}
    // Reads from `in` and writes to `out`, e.g. a peer's output pipe and a pty master.
    FdTransfer(int in, int out) : m_in(in), m_out(out) {}

    // Writes `wakeUp` every intervalMs, up to maxWakeups times, until a read begins with "C"
    // (with an empty wakeUp it only waits maxWakeups * intervalMs). True when the start came.
    bool waitForStart(const QByteArray &wakeUp, int intervalMs, int maxWakeups);
    // Runs the sender to its end: writes what it returns (what arrived before each write is
    // dropped first), feeds each read with the time it came, fires its timeout.
    void run(XmodemSender &sender);
    // A moment of the steady clock, as the sender takes it.
    static std::chrono::nanoseconds now();

    // Waits this long before each write of the transfer, as a real line is busy for a block's
    // wire time. Peers that flush their input right after answering (lrzsz) need it on a pty.
    void setWriteDelayUs(int us) { m_writeDelayUs = us; }

    void write(const QByteArray &bytes);
    // Reads what arrives within timeoutMs, at least `count` bytes if they come in time.
    QByteArray read(int count, int timeoutMs);
    // Drops what has arrived and was not read.
    void discardInput();

private:
    int m_in;
    int m_out;
    int m_writeDelayUs = 0;
};

} // namespace vostrel
