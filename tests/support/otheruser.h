// Another local user, played by the tests where the system lets them (as the superuser): a shared
// folder such as /tmp (sticky, everyone may write) made in a test's own folder, links and folders
// that belong to someone else, and a program run as that user. All of it is made by the test, in
// its temporary folder, and goes with it.
#pragma once

#include <QProcess>
#include <QString>

#include <sys/types.h>

namespace vostrel::otheruser {

// The uid of the other user: nobody's (65534), never the caller's.
inline constexpr uid_t Uid = 65534;
inline constexpr gid_t Gid = 65534;

// Empty when this process may play the other user (it is the superuser); else why not.
QString unavailable();

// Makes `path` a folder as /tmp is: sticky, and everyone may write (01777). False on failure.
bool makeSharedFolder(const QString &path);
// A symbolic link at `link` to `target` that belongs to the other user. False on failure.
bool makeLinkOfOtherUser(const QString &link, const QString &target);
// Gives `path` (a file or folder, not followed when it is a link) to the other user.
bool giveToOtherUser(const QString &path);
// Runs `process`'s program as the other user (set before start()).
void runAsOtherUser(QProcess &process);

} // namespace vostrel::otheruser
