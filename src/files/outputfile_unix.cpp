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
    // No O_TRUNC, no O_CREAT; a terminal does not become the program's controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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
