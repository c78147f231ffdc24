#include "files/privatefolder.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <windows.h>

namespace vostrel {

namespace {
constexpr char LinkText[] = "it is a link or a junction, which is not followed";
constexpr char CreateFailedText[] = "the system could not create it (error %1)";
} // namespace

// A folder in the user's profile inherits the profile's permissions, which are the user's own.
bool makePrivateFolder(const QString &path)
{
    if (CreateDirectoryW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                         nullptr))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS)
        throw PrivateFolderError(QString::fromLatin1(CreateFailedText).arg(error).toStdString());
    const QFileInfo existing(path);
    if (existing.isSymLink() || existing.isJunction())
        throw PrivateFolderError(LinkText);
    // What the system says of a folder that cannot be made where a file stands.
    if (!existing.isDir())
        throw PrivateFolderError(std::strerror(EEXIST));
    return false;
}

} // namespace vostrel
