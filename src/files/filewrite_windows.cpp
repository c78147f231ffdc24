#include "files/filewrite.h"

#include <QFileDevice>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <io.h>

namespace vostrel {

QString writeAll(QFileDevice &file, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // The C runtime's descriptor of the file; one write takes at most INT_MAX bytes.
        const unsigned chunk = unsigned(std::min<qsizetype>(left, 1 << 30));
        const int n = _write(file.handle(), data, chunk);
        if (n < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        if (n == 0)
            return QString::fromLocal8Bit(std::strerror(ENOSPC));
        data += n;
        left -= n;
    }
    return {};
}

} // namespace vostrel
