#include "files/filesync.h"

#include <QFileDevice>

#include <io.h>
#include <windows.h>

namespace vostrel {

namespace {
constexpr char FlushFailedText[] = "the system could not flush the file (error %1)";
}

QString syncToDisk(QFileDevice &file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || FlushFileBuffers(handle))
        return {};
    const DWORD error = GetLastError();
    // Consoles and pipes cannot be flushed; what was written to them is gone already.
    if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION)
        return {};
    return QString::fromLatin1(FlushFailedText).arg(error);
}

} // namespace vostrel
