// Runs the Windows-only code of the program on Windows (under wine in the suite) and prints what it
// returns, one tab-separated line per result, in UTF-8:
//   port <TAB> family <TAB> name <TAB> error <TAB> serial <TAB> location
//                                                  for each entry of the registry port source
//   profile <TAB> folder <TAB> directory|missing   for the shell's profile folder
#include "app/userprofile_windows.h"
#include "serial/portsource_windows.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

const char *familyName(vostrel::PortFamily family)
{
    switch (family) {
    case vostrel::PortFamily::None:
        return "none";
    case vostrel::PortFamily::Native:
        return "native";
    case vostrel::PortFamily::CPX:
        return "cp210x";
    case vostrel::PortFamily::FTDI:
        return "ftdi";
    case vostrel::PortFamily::Bluetooth:
        return "bluetooth";
    }
    return "?";
}

// Control characters (a NUL left in a name, say) as \xNN, so that they show in the output.
std::string visible(const std::string &text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

} // namespace

int main()
{
    // Binary mode: the lines end in "\n" as the checking script expects, not "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);

    for (const auto &entry : vostrel::WindowsPortSource().ports())
        std::printf("port\t%s\t%s\t%s\t%s\t%s\n", familyName(entry.family),
                    visible(entry.name).c_str(), visible(entry.error).c_str(),
                    visible(entry.serial).c_str(), visible(entry.location).c_str());

    const std::wstring profile = windowsUserProfileFolder();
    const DWORD attributes =
        profile.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(profile.c_str());
    const bool isDirectory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::printf("profile\t%s\t%s\n", utf8(profile).c_str(), isDirectory ? "directory" : "missing");
    return 0;
}
