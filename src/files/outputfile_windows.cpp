#include "files/outputfile.h"

#include <QFile>

#include <windows.h>

namespace vostrel::outputplatform {

namespace {
constexpr char ReplaceFailedText[] = "the system could not put the file in place (error %1)";
}

bool openInPlace(QFile &file, const QString &path, QString &)
{
    // Append: a device such as NUL is never truncated.
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly |
                     QIODevice::Unbuffered);
}

QString replace(QFile &temporary, const QString &target)
{
    // A read-only file stays read-only.
    const QString name = temporary.fileName();
    if (QFile::exists(target))
        QFile::setPermissions(name, QFile::permissions(target));
    // Windows renames no open file over another: the handle goes first.
    temporary.close();
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(name.utf16()),
                    reinterpret_cast<const wchar_t *>(target.utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return QString::fromLatin1(ReplaceFailedText).arg(GetLastError());
}

} // namespace vostrel::outputplatform
