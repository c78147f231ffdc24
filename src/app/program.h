// The updater program as its entry runs it: the application's icon, the window with the real
// dialogs, termination on request, the event loop. Shared with the start-up benchmark.
#pragma once

#include <functional>

class QApplication;
class TForm_Base;

// The window takes no options of its own: --help and --version are answered before any window is
// made (on the terminal; on Windows in a message box), and the program then ends. Returns when
// neither was asked for.
void answerHelpAndVersion(int argc, char *argv[]);

// Runs the program on `app` until it ends; `beforeShow` may prepare the window (the benchmark
// watches for its first paint). Returns the program's exit code.
int runUpdater(QApplication &app, const std::function<void(TForm_Base &)> &beforeShow = {});
