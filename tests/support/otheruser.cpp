/*
 * Sets up files and processes of a second user through POSIX calls that need the superuser, so a
 * test asks unavailable() first.
 */
#include "otheruser.h"

#include <QFile>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::otheruser {

QString unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("only the superuser can give files to another user");
    return {};
}

bool makeSharedFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // The umask can take bits from mkdir's mode, so chmod sets 01777 afterwards.
    return ::mkdir(name.constData(), 0777) == 0 && ::chmod(name.constData(), 01777) == 0;
}

bool makeLinkOfOtherUser(const QString &link, const QString &target)
{
    const QByteArray name = QFile::encodeName(link);
    // lchown changes the link itself, not its target.
    return ::symlink(QFile::encodeName(target).constData(), name.constData()) == 0 &&
           ::lchown(name.constData(), Uid, Gid) == 0;
}

bool giveToOtherUser(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), Uid, Gid) == 0;
}

void runAsOtherUser(QProcess &process)
{
    // A failed step ends the child with 126 before exec, so the program does not run with the
    // caller's rights.
    process.setChildProcessModifier([] {
        // In the child between fork and exec: groups first, while still allowed to.
        if (::setgroups(0, nullptr) != 0 || ::setgid(Gid) != 0 || ::setuid(Uid) != 0)
            ::_exit(126);
    });
}

} // namespace vostrel::otheruser
