/*
 * Compares a device file's type and numbers with a small table of Linux devices, so a test can
 * tell a replaced file from the real one. Other paths, and other systems, give an empty string.
 */
#include "systemdevices.h"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace vostrel::systemdevices {

namespace {
struct Known
{
    const char *path;
    const char *what;
    unsigned major;
    unsigned minor;
};
// Linux's memory devices.
constexpr Known Devices[] = {
    {"/dev/null", "the device that takes everything", 1, 3},
    {"/dev/full", "the device that is always full", 1, 7},
};
} // namespace

QString problemWith(const QString &path)
{
#if defined(Q_OS_LINUX)
    for (const Known &known : Devices) {
        if (path != QLatin1String(known.path))
            continue;
        struct stat info = {};
        // A regular file written at /dev/full fails S_ISCHR; another character device there fails
        // on its numbers, since 1 and 7 are expected.
        const bool ok = ::stat(known.path, &info) == 0 && S_ISCHR(info.st_mode) &&
                        major(info.st_rdev) == known.major && minor(info.st_rdev) == known.minor;
        if (!ok)
            return QStringLiteral("%1 is not %2 on this machine (a program that removed it and "
                                  "wrote a file there?): restore it with 'rm %1; mknod -m 666 %1 "
                                  "c %3 %4'")
                .arg(path, QLatin1String(known.what))
                .arg(known.major)
                .arg(known.minor);
    }
#else
    Q_UNUSED(path);
#endif
    return {};
}

} // namespace vostrel::systemdevices
