/*
 * Copies the shell's answer from a stack buffer into an owning string.
 */
#include "app/userprofile_windows.h"

#include <windows.h>

#include <shlobj.h>

std::wstring windowsUserProfileFolder()
{
    // The shell call takes no buffer length and requires MAX_PATH characters.
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROFILE | CSIDL_FLAG_CREATE, nullptr, 0, path)))
        return {};
    return path;
}
