#include "serial/serialplatform.h"

#include "serial/seriallayer.h"

#include <QSerialPort>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

bool openExclusive(QSerialPort &port, const QString &device)
{
    // A look at the device before the serial port opens it (and sets exclusive mode itself), by
    // the path it is opened as: the serial port's own name for it drops "/dev/", which would be
    // looked up in the working folder. This descriptor stays open until the port is, so that
    // closing it never drops the modem lines of a device that nobody else holds.
    const QByteArray path = QFile::encodeName(device);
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

bool exclusive(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY; // refused by it
    const bool held = exclusiveElsewhere(fd);
    ::close(fd);
    return held;
}

qint64 ownProcess()
{
    return QCoreApplication::applicationPid();
}

Holders holders(const QString &path)
{
    Holders found;
#if defined(Q_OS_LINUX)
    struct stat device = {};
    if (::stat(QFile::encodeName(path).constData(), &device) != 0 || !S_ISCHR(device.st_mode))
        return found;
    // Every process's open descriptors, as /proc shows them: each leads to the file it has open.
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    found.complete = true;
    while (const dirent *entry = ::readdir(proc)) {
        bool number = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&number);
        if (!number)
            continue;
        const QByteArray fdFolder = "/proc/" + QByteArray(entry->d_name) + "/fd";
        DIR *fds = ::opendir(fdFolder.constData());
        if (!fds) {
            // A process that ended meanwhile has nothing open; one we may not look at might.
            if (errno != ENOENT)
                found.complete = false;
            continue;
        }
        Holder holder;
        while (const dirent *fd = ::readdir(fds)) {
            struct stat file = {};
            bool isFd = false;
            const int descriptor = QByteArray(fd->d_name).toInt(&isFd);
            if (isFd && ::fstatat(::dirfd(fds), fd->d_name, &file, 0) == 0 &&
                S_ISCHR(file.st_mode) && file.st_rdev == device.st_rdev)
                holder.descriptors.append(descriptor);
        }
        ::closedir(fds);
        if (holder.descriptors.isEmpty())
            continue;
        holder.pid = pid;
        QFile comm(QString::fromLatin1("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly))
            holder.program = QString::fromLocal8Bit(comm.readAll().trimmed());
        found.programs.append(holder);
    }
    ::closedir(proc);
#else
    Q_UNUSED(path);
#endif
    return found;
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

std::unique_ptr<QObject> watchHangUp(QSerialPort &port, std::function<void()> lost)
{
    // A tty that its driver hung up (ftdi_sio when the adapter is pulled out, a pseudo-terminal
    // whose other side closed) polls as readable, hung up and in error from then on, and each
    // read of it gives 0 bytes at once. Since Qt 6.7.1 the serial port takes those reads for no
    // error at all: it reads again and again and never reports the device gone. The error
    // condition wakes a notifier of exceptional conditions (which data never does) on the same
    // descriptor, so the hang-up is seen at the next turn of the event loop, whatever Qt makes of
    // it, and a working line costs nothing.
    auto watch = std::make_unique<QSocketNotifier>(port.handle(), QSocketNotifier::Exception);
    QSocketNotifier *notifier = watch.get();
    const QSerialPort *watched = &port;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, watched, lost = std::move(lost)] {
                         // Once is enough, and a condition that stays must not wake the loop
                         // without end.
                         notifier->setEnabled(false);
                         if (hungUp(*watched))
                             lost();
                     });
    return watch;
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
