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

} // namespace vostrel
