// The updater program as its entry runs it: the application's icon, the window with the real
// dialogs, termination on request, the event loop. Shared with the start-up benchmark.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QApplication;
class TForm_Base;

// What the window is started with. Its one option is --trace FILE (the serial line's trace, which
// an owner may be asked for); --help and --version are answered before any window is made.
struct UpdaterOptions
{
    QString trace;         // empty: none
    QStringList arguments; // the command line, for the trace
};

// Answers --help and --version (on the terminal; on Windows in a message box) and ends the
// program then; otherwise returns the options.
UpdaterOptions answerHelpAndVersion(int argc, char *argv[]);

// Runs the program on `app` until it ends; `beforeShow` may prepare the window (the benchmark
// watches for its first paint). Returns the program's exit code.
int runUpdater(QApplication &app, const std::function<void(TForm_Base &)> &beforeShow = {},
               const UpdaterOptions &options = {});
