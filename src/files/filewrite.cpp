#include "files/filewrite.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>

namespace vostrel {

QString writeAll(QFileDevice &file, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qint64 left = bytes.size();
    while (left > 0) {
        const qint64 n = fileplatform::writeSome(file.handle(), data, left);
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
