#include "files/appendfile.h"

#include <io.h>
#include <windows.h>

namespace vostrel::appendplatform {

namespace {
constexpr char LineEnd = '\n';
constexpr char SystemErrorText[] = "the system could not use the file (error %1)";

QString systemReason()
{
    return QString::fromLatin1(SystemErrorText).arg(GetLastError());
}

} // namespace

QString openRegular(QFile &file, const QString &path)
{
    // The end is found under the lock before every line: other programs may have written there.
    file.setFileName(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return file.errorString();
    return {};
}

// Windows' named pipes are not files of a folder.
bool isFifo(const QString &)
{
    return false;
}

QString openFifo(QFile &, const QString &, std::chrono::milliseconds, const AppendFile::Notice &)
{
    return {};
}

namespace {
HANDLE handleOf(QFile &file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
}
} // namespace

Lock::Lock(QFile &file) : m_file(file)
{
    OVERLAPPED at{};
    m_locked = LockFileEx(handleOf(m_file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at);
}

Lock::~Lock()
{
    OVERLAPPED at{};
    if (m_locked)
        UnlockFileEx(handleOf(m_file), 0, MAXDWORD, MAXDWORD, &at);
}

QString lastByte(QFile &file, char &last)
{
    const HANDLE handle = handleOf(file);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
        return systemReason();
    last = LineEnd;
    if (size.QuadPart == 0)
        return {};
    OVERLAPPED at{};
    at.Offset = DWORD(size.QuadPart - 1);
    at.OffsetHigh = DWORD((size.QuadPart - 1) >> 32);
    DWORD read = 0;
    if (!ReadFile(handle, &last, 1, &read, &at) || read != 1)
        return systemReason();
    return {};
}

// The file is opened for reading and writing, not for appending: writes go where it points.
QString toEnd(QFile &file)
{
    if (!SetFilePointerEx(handleOf(file), LARGE_INTEGER{}, nullptr, FILE_END))
        return systemReason();
    return {};
}

bool namesFile(const QFile &, const QString &)
{
    // A file open here is not shared for deleting: no other program can rename or remove it.
    return true;
}

} // namespace vostrel::appendplatform
