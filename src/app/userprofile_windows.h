// The current user's profile folder as the Windows shell reports it. Plain C++ and Win32, so that
// it builds and runs without Qt (the suite runs it under wine).
#pragma once

#include <string>

// The shell's profile folder (CSIDL_PROFILE), created when missing (CSIDL_FLAG_CREATE); an empty
// text when the shell cannot report it.
std::wstring windowsUserProfileFolder();
