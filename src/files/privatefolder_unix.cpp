#include "files/privatefolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel {

namespace {
constexpr mode_t PrivateMode = 0700;
constexpr char LinkText[] = "it is a symbolic link, which is not followed";
constexpr char OtherOwnerText[] = "it belongs to another user (uid %1)";

[[noreturn]] void fail(const QString &reason)
{
    throw PrivateFolderError(reason.toStdString());
}

[[noreturn]] void failWithErrno()
{
    fail(QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

bool makePrivateFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), PrivateMode) == 0)
        return true;
    if (errno != EEXIST)
        failWithErrno();
    // What stands there is looked at itself, not through a link.
    struct stat existing = {};
    if (::lstat(name.constData(), &existing) != 0)
        failWithErrno();
    if (S_ISLNK(existing.st_mode))
        fail(QLatin1String(LinkText));
    // What the system says of a folder that cannot be made where a file stands.
    if (!S_ISDIR(existing.st_mode))
        fail(QString::fromLocal8Bit(std::strerror(EEXIST)));
    if (existing.st_uid != ::geteuid())
        fail(QString::fromLatin1(OtherOwnerText).arg(existing.st_uid));
    if ((existing.st_mode & 07777) != PrivateMode && ::chmod(name.constData(), PrivateMode) != 0)
        failWithErrno();
    return false;
}

} // namespace vostrel
