#include "serial/portopenfailure.h"

#include "serial/seriallayer.h"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vostrel {

QString PortOpenFailure::reason(const QString &device, const QString &fallback)
{
    const QString name = TSerialLayer::openedName(device);
#if defined(Q_OS_UNIX)
    const QByteArray path = QFile::encodeName(name);
    // The serial port reports busy and forbidden alike; opening the file ourselves tells them
    // apart. Without O_NONBLOCK a modem line without carrier would hold the open.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return QString::fromLatin1(GoneText).arg(name);
        case EACCES:
        case EPERM:
        case EROFS:
            return QString::fromLatin1(PermissionText).arg(name);
        case EBUSY:
            return QString::fromLatin1(BusyText).arg(name);
        case EISDIR:
            return QString::fromLatin1(NotSerialText).arg(name);
        default:
            return fallback;
        }
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal)
        return QString::fromLatin1(NotSerialText).arg(name);
    // The file opens, yet the serial port did not: another program holds its lock file (or its
    // exclusive mode, which does not stop the superuser).
    return QString::fromLatin1(BusyText).arg(name);
#else
    // Windows says which through the serial port's own error, which the fallback carries.
    return fallback;
#endif
}

} // namespace vostrel
