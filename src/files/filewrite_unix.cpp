/*
 * Each call makes one POSIX write; a short count goes back to writeAll, which sends the rest.
 */
#include "files/filewrite.h"

#include <cerrno>
#include <unistd.h>

namespace vostrel::fileplatform {

qint64 writeSome(int fd, const char *data, qint64 count)
{
    ssize_t n;
    do
        n = ::write(fd, data, size_t(count));
    while (n < 0 && errno == EINTR);
    return n;
}

} // namespace vostrel::fileplatform
