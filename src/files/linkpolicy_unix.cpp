#include "files/linkpolicy.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel {

namespace {
constexpr char RefusedText[] =
    "%1 is a link of another user (uid %2) in the shared folder %3, and is not followed";
// The kernel's own bound on links followed for one name.
constexpr int MaxLinks = 40;

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}
} // namespace

QString refusedLink(const QString &path)
{
    // The path is walked as the kernel walks it: each name in turn, each link replaced by what it
    // says, relative to the folder it lies in.
    QStringList pending = QDir::fromNativeSeparators(path).split(u'/', Qt::SkipEmptyParts);
    QString current = path.startsWith(u'/') ? QStringLiteral("/") : QDir::currentPath();
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            current = parentOf(current);
            continue;
        }
        const QString candidate = joined(current, name);
        const QByteArray encoded = QFile::encodeName(candidate);
        struct stat entry = {};
        if (::lstat(encoded.constData(), &entry) != 0)
            return {};
        if (!S_ISLNK(entry.st_mode)) {
            current = candidate;
            continue;
        }
        struct stat folder = {};
        if (::stat(QFile::encodeName(current).constData(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
            entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid)
            return QString::fromLatin1(RefusedText)
                .arg(candidate, QString::number(entry.st_uid), current);
        if (++links > MaxLinks)
            return {}; // the opening says "Too many levels of symbolic links"
        char target[PATH_MAX];
        const ssize_t length = ::readlink(encoded.constData(), target, sizeof target - 1);
        if (length < 0)
            return {};
        const QString text = QFile::decodeName(QByteArray(target, length));
        QStringList through = text.split(u'/', Qt::SkipEmptyParts);
        through.append(pending);
        pending = through;
        if (text.startsWith(u'/'))
            current = QStringLiteral("/");
    }
    return {};
}

} // namespace vostrel
