// Whether standard output is a terminal that takes the redrawn display, and its size now. The
// size is asked again at every redraw, so a window resized during a run is followed.
#pragma once

#include <QSize>

namespace vostrel {

class TerminalSize
{
public:
    // True when standard output is a terminal that understands the ANSI cursor sequences (on
    // Windows a console, switched to them when it can be), and TERM does not say "dumb".
    static bool stdoutIsTerminal();
    // Columns (width) and rows (height) of that terminal; an invalid size when unknown.
    static QSize current();
};

} // namespace vostrel
