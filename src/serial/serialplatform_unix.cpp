#include "serial/serialplatform.h"

#include "serial/seriallayer.h"

#include <QSerialPort>

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <linux/serial.h>
#endif

namespace vostrel::serialplatform {

QString openedName(const QString &device)
{
    return TSerialLayer::openedNameUnix(device);
}

namespace {
// True when another open of the device asked to be its only one: exclusive mode (the serial
// port of every Qt program sets it), which the superuser's open passes through unasked.
bool exclusiveElsewhere(int fd)
{
#if defined(TIOCGEXCL)
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    Q_UNUSED(fd);
    return false;
#endif
}
} // namespace

QString deviceKey(const QString &device)
{
    return TSerialLayer::deviceKeyUnix(device);
}

bool openExclusive(QSerialPort &port)
{
    // A look at the device before the serial port opens it (and sets exclusive mode itself).
    // This descriptor stays open until the port is, so that closing it never drops the modem
    // lines of a device that nobody else holds.
    const QByteArray path = QFile::encodeName(port.portName());
    const int look = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool heldElsewhere = look >= 0 && exclusiveElsewhere(look);
    bool opened = !heldElsewhere && port.open(QIODevice::ReadWrite);
    // An advisory lock on the device itself, whatever name it was opened by: a second program
    // of ours, the superuser's included, finds it taken.
    if (opened && ::flock(int(port.handle()), LOCK_EX | LOCK_NB) != 0) {
        port.close();
        opened = false;
    }
    if (look >= 0)
        ::close(look);
    return opened;
}

void requestLowLatency(QSerialPort &port)
{
#if defined(Q_OS_LINUX)
    // FTDI adapters otherwise hold a short answer back for up to 16 ms.
    const int fd = int(port.handle());
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &info);
    }
#else
    Q_UNUSED(port);
#endif
}

bool hungUp(const QSerialPort &port)
{
    if (!port.isOpen())
        return false;
    pollfd p{int(port.handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool deviceLost(const QSerialPort &port, QSerialPort::SerialPortError error)
{
    // A vanished USB adapter shows as a resource, read or write error on a descriptor that has
    // hung up. Qt also reports a write that found the driver's queue full (EAGAIN) as a resource
    // error; the line is fine then.
    const bool failed = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                        error == QSerialPort::WriteError;
    return failed && hungUp(port);
}

qint64 driverOutputQueued(const QSerialPort &port)
{
    if (!port.isOpen())
        return 0;
    int queued = 0;
    if (::ioctl(int(port.handle()), TIOCOUTQ, &queued) != 0)
        return 0;
    return qMax(0, queued);
}

} // namespace vostrel::serialplatform
