#include "files/outputfile.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::outputplatform {

namespace {
QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

bool openInPlace(QFile &file, const QString &path, QString &reason)
{
    // No O_TRUNC, no O_CREAT; at the end of whatever it is; a terminal does not become the
    // program's controlling one.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = systemReason();
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool isBlockDevice(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISBLK(info.st_mode);
}

QString writeRefusal(const QString &path)
{
    // The effective user's right, as the kernel judges an open for writing (the superuser's too).
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0)
        return {};
    return systemReason();
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat first = {};
    struct stat second = {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString replace(QTemporaryFile &temporary, const QString &target)
{
    const int fd = temporary.handle();
    const QByteArray name = QFile::encodeName(target);
    struct stat existing = {};
    if (::stat(name.constData(), &existing) == 0) {
        // The file keeps its permissions and, where the user may give it, its owner (the
        // superuser writing a user's file).
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            return systemReason();
        if (::geteuid() == 0 && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Not on this file system: the file is the superuser's then, as any it writes.
        }
    } else {
        // What a new file gets: everything the umask allows but running it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0)
            return systemReason();
    }
    if (::rename(QFile::encodeName(temporary.fileName()).constData(), name.constData()) != 0)
        return systemReason();
    return {};
}

} // namespace vostrel::outputplatform
