// A folder of the program's own in a user's profile, where it keeps files only it may see: made
// private (only its owner may list, enter or change it) and refused when it is a link or another
// user's, so that nobody else can read the files put there or slip a link in among them.
#pragma once

#include <QString>

#include <stdexcept>

namespace vostrel {

// The folder cannot be made or used; the message says why, in the system's words where it has
// them.
class PrivateFolderError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Makes the folder at `path` (its parent must exist), or takes the one there when it is a folder
// of this user; either way it is private afterwards. Returns whether it was made. Throws
// PrivateFolderError with the reason alone ("File exists", "it is a symbolic link").
bool makePrivateFolder(const QString &path);

} // namespace vostrel
