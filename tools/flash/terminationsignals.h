// The requests to stop from outside (Ctrl-C, SIGTERM and SIGHUP on POSIX systems; Ctrl-C,
// Ctrl-Break and closing the console on Windows), answered from the first instant. Until the
// program hands them to its event loop, one ends the program at once with a message: nothing was
// started that needs stopping, and the event loop may be busy (reading a file, say). Afterwards it
// arrives on the event loop's thread as received(), where stopping the updates is safe. One
// implementation per system: terminationsignals_posix.cpp (a pipe written by the signal handler)
// and terminationsignals_windows.cpp (a console control handler).
#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

namespace vostrel {

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; one instance at a time, and possibly before the application object
    // exists. Until deliverToEventLoop() a signal writes `earlyMessage` to standard error and
    // ends the program with `earlyExitCode`.
    TerminationSignals(const QByteArray &earlyMessage, int earlyExitCode,
                       QObject *parent = nullptr);
    // Puts the default handlers back.
    ~TerminationSignals() override;

    // Until deliverToEventLoop() a signal also writes `line` to standard output first (a
    // script's event that says the program was interrupted).
    void setEarlyOutput(const QByteArray &line);

    // From now on a signal arrives as received(). Needs the application object.
    void deliverToEventLoop();

signals:
    // The system's number of what was received (a signal, or a console control event).
    void received(int number);

private:
    struct Handler;
    std::unique_ptr<Handler> m_handler;
};

} // namespace vostrel
