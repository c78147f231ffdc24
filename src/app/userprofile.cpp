/*
 * Chooses at compile time between the Windows shell's answer and Qt's home path.
 */
#include "app/userprofile.h"

#include <QDir>

#ifdef Q_OS_WIN
#include "app/userprofile_windows.h"
#endif

QString userProfileFolder()
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(windowsUserProfileFolder());
#else
    return QDir::homePath();
#endif
}
