#include "files/filesync.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vostrel {

QString syncToDisk(QFileDevice &file)
{
    int result;
    do
        result = ::fsync(file.handle());
    while (result != 0 && errno == EINTR);
    // Character devices and pipes cannot be synced; what was written to them is gone already.
    if (result != 0 && errno != EINVAL && errno != EROFS)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

} // namespace vostrel
