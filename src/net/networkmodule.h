// The network module: the file that carries out downloads (Qt Network and its libraries), loaded
// by the first download of a program run and kept until the program ends. It lies at a fixed
// place relative to the program's own folder, the same in the build tree and in an installation
// (beside the programs on Windows, in ../lib/vostrel elsewhere), and nowhere else is looked at.
#pragma once

#include "net/download.h"

#include <QString>

namespace vostrel::networkmodule {

// Log line when the module cannot be loaded (%1: the module's file, %2: the system's reason).
inline constexpr char UnavailableReason[] = "The network module %1 could not be loaded: %2";

// Where the module is looked for by this program.
QString path();

// The downloads of the module at path(). The module is loaded when the first download is made
// (not by this call) and kept; while it cannot be loaded, every download fails as with
// downloadsFrom(), and the next one tries again.
DownloadFactory &downloads();

// The downloads of the module file at `path`. When it cannot be loaded, every download fails with
// UnavailableReason (from the event loop, like any failure); a later call tries again.
DownloadFactory &downloadsFrom(const QString &path);

// The downloads of the module file at `path`, or nullptr with the system's reason in `error`.
DownloadFactory *load(const QString &path, QString *error);

} // namespace vostrel::networkmodule
