// The updater program as its entry runs it: the application's icon, the window with the real
// dialogs, termination on request, the event loop. Shared with the start-up benchmark.
#pragma once

#include <functional>

class QApplication;
class TForm_Base;

// Runs the program on `app` until it ends; `beforeShow` may prepare the window (the benchmark
// watches for its first paint). Returns the program's exit code.
int runUpdater(QApplication &app, const std::function<void(TForm_Base &)> &beforeShow = {});
