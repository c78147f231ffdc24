#include "app/userprofile.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shlobj.h>
#endif

QString userProfileFolder()
{
#ifdef Q_OS_WIN
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROFILE | CSIDL_FLAG_CREATE, nullptr, 0, path)))
        return {};
    return QString::fromWCharArray(path);
#else
    return QDir::homePath();
#endif
}
