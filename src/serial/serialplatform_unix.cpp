#include "serial/serialplatform.h"

#include "serial/seriallayer.h"

#include <QSerialPort>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#if defined(Q_OS_LINUX)
#include <linux/serial.h>
#endif

namespace vostrel::serialplatform {

QString openedName(const QString &device)
{
    return TSerialLayer::openedNameUnix(device);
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
