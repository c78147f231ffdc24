#include "flash/terminalsize.h"

#include <QByteArray>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vostrel {

namespace {
// A terminal that says it moves no cursor (TERM=dumb: Emacs' shell, some consoles of editors and
// build tools) gets plain lines.
constexpr char TermVariable[] = "TERM";
constexpr char DumbTerminal[] = "dumb";

bool isDumb()
{
    return qgetenv(TermVariable) == DumbTerminal;
}
} // namespace

#if defined(Q_OS_WIN)

bool TerminalSize::stdoutIsTerminal()
{
    if (isDumb())
        return false;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

QSize TerminalSize::current()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return {};
    // The visible window, not the buffer with its scrollback.
    return {info.srWindow.Right - info.srWindow.Left + 1,
            info.srWindow.Bottom - info.srWindow.Top + 1};
}

#else

bool TerminalSize::stdoutIsTerminal()
{
    return !isDumb() && ::isatty(STDOUT_FILENO) == 1;
}

QSize TerminalSize::current()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return {};
    return {size.ws_col, size.ws_row};
}

#endif

} // namespace vostrel
