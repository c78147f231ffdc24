// The rule of the kernel's protected_symlinks, applied whatever the machine's setting: a symbolic
// link in a sticky, world-writable folder (such as /tmp) is followed only when it belongs to the
// user who follows it or to the folder's owner. Another local user's link there is how an output,
// the log or a working file of the superuser would be turned onto a file of the attacker's choice.
#pragma once

#include <QString>

namespace vostrel {

// Empty when every link on the way to `path` (its folders and the name itself) may be followed;
// else why not, naming the link. A path that is not there is no reason (what is missing is left
// to the opening).
QString refusedLink(const QString &path);

} // namespace vostrel
