// A pseudo-terminal pair for the simulated device and the tests: the program under test opens the
// slave side by its path as it would open a USB serial adapter; the peer works on the master side.
#pragma once

#include <QByteArray>
#include <QString>

namespace vostrel {

class Pty
{
public:
    // Opens a new pair with both sides in raw mode (no echo, no line discipline, 8-bit clean).
    // Throws std::runtime_error when the system has no pseudo-terminal to give.
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // Path of the slave side, e.g. /dev/pts/7.
    QString slavePath() const { return m_slavePath; }
    // Master side, non-blocking.
    int masterFd() const { return m_master; }

    // Keeps a descriptor of the slave open, so the master never reads EIO while the program
    // under test has the slave closed (between two opens of the port). On by default.
    void holdSlave(bool hold);
    // That descriptor; -1 when the slave is not held.
    int slaveHoldFd() const { return m_slaveHold; }

    // Hangs up the line as an unplugged adapter would: closes the master side, so the slave side
    // reads end of file or EIO from then on. masterFd() is -1 afterwards; write() throws.
    void hangUp();

    // Writes all bytes to the master side (waits while the pty buffer is full).
    void write(const QByteArray &bytes);
    // Reads what is there now on the master side; empty when nothing waits.
    QByteArray readAvailable();
    // Reads until at least `count` bytes arrived or `timeoutMs` passed; returns what arrived.
    QByteArray readAtLeast(int count, int timeoutMs);

private:
    int m_master = -1;
    int m_slaveHold = -1;
    QString m_slavePath;
};

// Writes all bytes to `fd`, a non-blocking descriptor: waits while its buffer is full. Throws
// std::runtime_error with the system's reason when the descriptor refuses them.
void writeAll(int fd, const QByteArray &bytes);

} // namespace vostrel
