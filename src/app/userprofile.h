// The current user's profile folder, the parent of the program's working folder.
#pragma once

#include <QString>

// The home folder on Linux; on Windows the shell's profile folder (created when missing). An empty
// text when the shell cannot report it.
QString userProfileFolder();
