// The system's own device files that tests use as outputs (/dev/full, /dev/null): a test whose
// fixture is not what it assumes says so, instead of failing later for a reason that misleads.
#pragma once

#include <QString>

namespace vostrel::systemdevices {

// Empty when `path` is not one of those devices, or is the device it should be; else what is
// wrong with it ("/dev/full is a regular file here, not the device that is always full").
QString problemWith(const QString &path);

} // namespace vostrel::systemdevices
