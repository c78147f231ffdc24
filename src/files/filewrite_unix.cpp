#include "files/filewrite.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vostrel {

QString writeAll(QFileDevice &file, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(file.handle(), data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        // A write that takes nothing and says nothing: the device is full in all but name.
        if (n == 0)
            return QString::fromLocal8Bit(std::strerror(ENOSPC));
        data += n;
        left -= n;
    }
    return {};
}

} // namespace vostrel
