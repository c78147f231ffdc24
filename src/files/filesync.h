// Waits until what was written to a file is on the disk (fsync; FlushFileBuffers on Windows), so a
// record survives a power cut once the call returns.
#pragma once

#include <QString>

class QFileDevice;

namespace vostrel {

// Empty on success, otherwise why the system could not (e.g. "Input/output error").
QString syncToDisk(QFileDevice &file);

} // namespace vostrel
