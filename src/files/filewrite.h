// Writes bytes through a file's descriptor to the end, past partial writes, so that a failure is
// named by the system's reason for the write that failed ("No space left on device"), not by the
// "Unknown error" of a write that was only cut short.
#pragma once

#include <QByteArrayView>
#include <QString>

class QFileDevice;

namespace vostrel {

// Empty when all of `bytes` went to `file` (open, with a descriptor); else the system's reason.
// What was written before the failure stays written.
QString writeAll(QFileDevice &file, QByteArrayView bytes);

namespace fileplatform {
// One write of at most `count` bytes to the descriptor: the bytes taken (perhaps fewer), or -1
// with errno set; a write that a signal broke off is made again.
qint64 writeSome(int fd, const char *data, qint64 count);
} // namespace fileplatform

} // namespace vostrel
