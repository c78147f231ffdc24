#include "files/outputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <windows.h>

namespace vostrel::outputplatform {

namespace {
constexpr char ReplaceFailedText[] = "the system could not put the file in place (error %1)";
constexpr char ReadOnlyText[] = "the file is read-only";
// The new file's name once it is let go of, beside its own temporary name.
constexpr char LetGoSuffix[] = ".done";
} // namespace

bool openInPlace(QFile &file, const QString &path, QString &)
{
    // Append: a device such as NUL is never truncated.
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly |
                     QIODevice::Unbuffered);
}

// Names of disks (\\.\PhysicalDrive0) are not files Qt opens as such; nothing here is one.
bool isBlockDevice(const QString &)
{
    return false;
}

QString writeRefusal(const QString &path)
{
    // The read-only attribute: what the shell's redirection refuses.
    if (QFileInfo(path).isWritable())
        return {};
    return QString::fromLatin1(ReadOnlyText);
}

bool isSameFile(const QString &a, const QString &b)
{
    // The volume and the file's index on it: what tells one file under two names.
    const auto identity = [](const QString &path, BY_HANDLE_FILE_INFORMATION &info) {
        const HANDLE handle =
            CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(handle, &info);
        CloseHandle(handle);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return identity(a, first) && identity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

QString replace(QTemporaryFile &temporary, const QString &target)
{
    // A read-only file stays read-only.
    if (QFile::exists(target))
        QFile::setPermissions(temporary.fileName(), QFile::permissions(target));
    // Windows renames no open file over another, and a temporary file's close() keeps its handle
    // (to open it again): only its own rename lets go of it. That rename never replaces a file,
    // so it goes to a name of its own first; a failure below leaves the file under that name to
    // the temporary file, which removes it.
    const QString done = temporary.fileName() + QLatin1String(LetGoSuffix);
    if (!temporary.rename(done))
        return temporary.errorString();
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(done.utf16()),
                    reinterpret_cast<const wchar_t *>(target.utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return QString::fromLatin1(ReplaceFailedText).arg(GetLastError());
}

} // namespace vostrel::outputplatform
