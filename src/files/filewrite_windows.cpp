#include "files/filewrite.h"

#include <algorithm>
#include <io.h>

namespace vostrel::fileplatform {

qint64 writeSome(int fd, const char *data, qint64 count)
{
    // The C runtime's descriptor of the file; one write takes at most INT_MAX bytes.
    return _write(fd, data, unsigned(std::min<qint64>(count, qint64(1) << 30)));
}

} // namespace vostrel::fileplatform
