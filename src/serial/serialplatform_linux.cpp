// The serial layer's calls into Linux: names under /dev, device numbers, /proc, termios and the
// serial driver's ioctls.
#include "serial/serialplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace vostrel::serialplatform {

namespace {
constexpr char DevicePrefix[] = "/dev/";
constexpr char CurrentFolderPrefix[] = "./";
constexpr char ParentFolderPrefix[] = "../";
constexpr char DeviceNumberKey[] = "device ";
constexpr char ProcFolder[] = "/proc";
constexpr char InitProcess[] = "/proc/1";
constexpr char FdFolder[] = "/fd";
constexpr char CommFile[] = "/comm";
// COM names are Windows': said where one names no device here.
constexpr char ComNamePattern[] = "^com[0-9]+$";
constexpr char ComNameHint[] = "; COM names are Windows': on Linux a USB serial adapter is "
                               "/dev/ttyUSB0, /dev/ttyUSB1, ... (or /dev/serial/by-id/...)";
constexpr char OwnPidNamespace[] = "/proc/self/ns/pid";
// The kernel's first PID namespace (PROC_PID_INIT_INO): only from there does /proc show every
// process of the machine.
constexpr char InitialPidNamespace[] = "pid:[4026531836]";

// The path a name is opened by: absolute as it is; "./ttyX" and "../ttyX" name a file from the
// working folder, once and for all; any other name ("ttyUSB0", "pts/3") is a device's name under
// /dev, as the serial port itself reads it.
QString openedName(const QString &given)
{
    if (given.isEmpty() || given.startsWith(QLatin1Char('/')))
        return given;
    if (given.startsWith(QLatin1String(CurrentFolderPrefix)) ||
        given.startsWith(QLatin1String(ParentFolderPrefix)))
        return QDir::cleanPath(QDir::current().absoluteFilePath(given));
    return QLatin1String(DevicePrefix) + given;
}

// The file a path leads to with every link followed; empty when it leads nowhere.
QString followed(const QByteArray &path)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(path.constData(), nullptr), &std::free);
    return resolved ? QFile::decodeName(resolved.get()) : QString();
}

// True when another open of the device asked to be its only one: exclusive mode (the serial
// port of every Qt program sets it), which the superuser's open passes through unasked.
bool exclusiveElsewhere(int fd)
{
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

int openLook(const DevicePort &port)
{
    // Without O_NONBLOCK a modem line without carrier would hold the open.
    return ::open(QFile::encodeName(port.opened()).constData(),
                  O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Whether /proc shows every process of the machine, as far as the namespace goes: from a
// container the machine's other processes are not there at all.
bool seesEveryProcess()
{
    char link[64] = {};
    const ssize_t n = ::readlink(OwnPidNamespace, link, sizeof link - 1);
    // A /proc mounted to hide other users' processes hides the first one, which is root's.
    return n > 0 && QByteArray(link, int(n)) == InitialPidNamespace &&
           ::access(InitProcess, F_OK) == 0;
}

// Whether the process whose descriptor folder is open as `fds` has the device `number` open.
bool holds(int fds, quint64 number)
{
    DIR *folder = ::fdopendir(fds);
    if (!folder) {
        ::close(fds);
        return false;
    }
    bool found = false;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        // What the descriptor leads to, as far as the kernel has it at hand: a file of a mount
        // that no longer answers (a lost network share) never holds the look up.
        struct statx file = {};
        if (::statx(::dirfd(folder), entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &file) == 0 &&
            S_ISCHR(file.stx_mode) && makedev(file.stx_rdev_major, file.stx_rdev_minor) == number) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}
} // namespace

QString foreignNameHint(const QString &given)
{
    static const QRegularExpression comName(QLatin1String(ComNamePattern),
                                            QRegularExpression::CaseInsensitiveOption);
    return comName.match(given).hasMatch() ? QLatin1String(ComNameHint) : QString();
}

DevicePort devicePort(const QString &given)
{
    const QString opened = openedName(given);
    if (opened.isEmpty())
        return {given, opened, opened, opened, opened, 0, false};
    const QByteArray path = QFile::encodeName(opened);
    struct stat info = {};
    const bool exists = ::stat(path.constData(), &info) == 0;
    const QString target = exists ? followed(path) : QString();
    const QString file = target.isEmpty() ? opened : target;
    // The device number: the same for a link, the file it leads to and a second device file.
    const bool device = exists && S_ISCHR(info.st_mode);
    const QString key =
        device ? QLatin1String(DeviceNumberKey) + QString::number(quint64(info.st_rdev)) : file;
    return {given, opened, opened, key, file, device ? quint64(info.st_rdev) : 0, exists};
}

Holders otherHolders(const DevicePort &port)
{
    Holders found;
    // What is no device is held by nobody; its open fails by itself.
    if (port.number() == 0) {
        found.sight = Holders::Sight::All;
        return found;
    }
    DIR *proc = ::opendir(ProcFolder);
    if (!proc)
        return found;
    found.sight = seesEveryProcess() ? Holders::Sight::All : Holders::Sight::Partial;
    // This program's own descriptors are no other program's: the ports it has open and drains
    // are known to the layer, which refuses a second session on one device itself.
    const qint64 own = QCoreApplication::applicationPid();
    while (const dirent *entry = ::readdir(proc)) {
        bool number = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&number);
        if (!number || pid == own)
            continue;
        const QByteArray folder = QByteArray(entry->d_name) + FdFolder;
        const int fds =
            ::openat(::dirfd(proc), folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0) {
            // A process that ended meanwhile has nothing open; one we may not look at might.
            if (errno != ENOENT)
                found.sight = Holders::Sight::Partial;
            continue;
        }
        if (!holds(fds, port.number()))
            continue;
        Holder holder;
        holder.pid = pid;
        QFile comm(QLatin1String(ProcFolder) + u'/' + QString::number(pid) +
                   QLatin1String(CommFile));
        if (comm.open(QIODevice::ReadOnly))
            holder.program = QString::fromLocal8Bit(comm.readAll().trimmed());
        found.programs.append(holder);
    }
    ::closedir(proc);
    return found;
}

bool openExclusive(QSerialPort &port, const DevicePort &device, bool othersHidden)
{
    // Exclusive mode refuses the open of everyone but the superuser. When a program that this one
    // cannot see may hold the line, the superuser looks at the mode before the serial port opens
    // it (and sets the mode itself). The look stays open until the port is, so that closing it
    // never drops the modem lines of a device that nobody else holds.
    int look = -1;
    if (othersHidden && ::geteuid() == 0) {
        look = openLook(device);
        if (look >= 0 && exclusiveElsewhere(look)) {
            ::close(look);
            return false;
        }
    }
    bool opened = port.open(QIODevice::ReadWrite);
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

Refusal whyRefused(const DevicePort &port)
{
    // The serial port reports busy and forbidden alike; opening the file ourselves tells them
    // apart.
    const int fd = openLook(port);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return Refusal::Gone;
        case EACCES:
        case EPERM:
        case EROFS:
            return Refusal::Forbidden;
        case EBUSY:
            return Refusal::Busy;
        case EISDIR:
            return Refusal::NotSerial;
        default:
            return Refusal::Unknown;
        }
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    // The file opens, yet the serial port did not: another program holds its lock (or its
    // exclusive mode, which does not stop the superuser).
    return terminal ? Refusal::Busy : Refusal::NotSerial;
}

bool exclusive(const DevicePort &port)
{
    const int fd = openLook(port);
    if (fd < 0)
        return errno == EBUSY; // refused by it
    const bool held = exclusiveElsewhere(fd);
    ::close(fd);
    return held;
}

void requestLowLatency(QSerialPort &port)
{
    // FTDI adapters otherwise hold a short answer back for up to 16 ms.
    const int fd = int(port.handle());
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &info);
    }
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
