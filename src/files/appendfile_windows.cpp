#include "files/appendfile.h"

#include "files/filesync.h"
#include "files/filewrite.h"

#include <io.h>
#include <windows.h>

namespace vostrel::appendplatform {

namespace {
constexpr char LineEnd = '\n';
constexpr char SystemErrorText[] = "the system could not write the file (error %1)";

QString systemReason()
{
    return QString::fromLatin1(SystemErrorText).arg(GetLastError());
}

// The lock of the whole file, held while it lives: other writers that lock it wait.
class Lock
{
public:
    explicit Lock(HANDLE handle) : m_handle(handle)
    {
        OVERLAPPED at{};
        m_locked = LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at);
    }
    ~Lock()
    {
        OVERLAPPED at{};
        if (m_locked)
            UnlockFileEx(m_handle, 0, MAXDWORD, MAXDWORD, &at);
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    HANDLE m_handle;
    BOOL m_locked = FALSE;
};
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

QString appendLocked(QFile &file, QByteArrayView line)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    const Lock lock(handle);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
        return systemReason();
    char last = LineEnd;
    if (size.QuadPart > 0) {
        LARGE_INTEGER at{};
        at.QuadPart = size.QuadPart - 1;
        DWORD read = 0;
        if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
            !ReadFile(handle, &last, 1, &read, nullptr) || read != 1)
            return systemReason();
    }
    if (!SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END))
        return systemReason();
    if (last != LineEnd)
        if (const QString problem = writeAll(file, QByteArrayView(&LineEnd, 1)); !problem.isEmpty())
            return problem;
    if (const QString problem = writeAll(file, line); !problem.isEmpty())
        return problem;
    return syncToDisk(file);
}

} // namespace vostrel::appendplatform
