// Pictures of the window as PNG files, written whole or not at all (see OutputFile), for the demo
// and the screenshots tool.
#pragma once

#include <QString>

class QPixmap;

namespace vostrel {

// Writes `picture` to `path`; empty on success, else why not.
QString savePicture(const QPixmap &picture, const QString &path);

} // namespace vostrel
