#include "serial/portopenfailure.h"

#include "serial/seriallayer.h"
#include "serial/serialplatform.h"

#include <QFile>
#include <QStringList>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace vostrel {

QString PortOpenFailure::otherHolders(const QString &name, bool *complete)
{
    const serialplatform::Holders holders = serialplatform::holders(name);
    if (complete)
        *complete = holders.complete;
    QStringList programs;
    for (const serialplatform::Holder &holder : holders.programs)
        if (holder.pid != serialplatform::ownProcess())
            programs.append(
                QString::fromLatin1(HolderText).arg(holder.program, QString::number(holder.pid)));
    return programs.join(QLatin1String(HolderSeparator));
}

QString PortOpenFailure::busy(const QString &name)
{
    bool complete = false;
    const QString others = otherHolders(name, &complete);
    if (!others.isEmpty())
        return QString::fromLatin1(BusyHeldByText).arg(name, others);
    // Every program was looked at and none but this one has it: the mode outlived its holder.
    if (complete && serialplatform::exclusive(name))
        return QString::fromLatin1(StaleExclusiveText).arg(name);
    return QString::fromLatin1(BusyText).arg(name);
}

QString PortOpenFailure::sharedWith(const QString &device)
{
    const QString name = TSerialLayer::openedName(device);
    const QString others = otherHolders(name);
    return others.isEmpty() ? QString() : QString::fromLatin1(SharedText).arg(name, others);
}

QString PortOpenFailure::reason(const QString &device, const QString &fallback)
{
    const QString name = TSerialLayer::openedName(device);
    const QString here = TSerialLayer::openHereAs(name);
    if (!here.isEmpty())
        return QString::fromLatin1(OpenHereText).arg(device, here);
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
            return busy(name);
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
    return busy(name);
#elif defined(Q_OS_WIN)
    // The serial port reports a port that another program holds as "Access is denied" (Windows
    // opens a COM port for one program at a time); opening the device ourselves tells a missing
    // port from a held one. The messages name the port as the user knows it (COM5).
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
            return QString::fromLatin1(GoneText).arg(device);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return QString::fromLatin1(BusyText).arg(device);
        default:
            return fallback;
        }
    }
    CloseHandle(handle);
    return fallback;
#else
    return fallback;
#endif
}

} // namespace vostrel
