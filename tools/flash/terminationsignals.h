// Ctrl-C (SIGINT) and SIGTERM, answered from the first instant. Until the program hands them to
// its event loop, a signal ends the program at once with a message: nothing was started that
// needs stopping, and the event loop may be busy (reading a file, say). Afterwards the handler
// only writes the signal's number into a pipe, and a socket notifier hands it to the event loop
// as received(), where stopping the updates is safe.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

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

    // From now on a signal arrives as received(). Needs the application object.
    void deliverToEventLoop();

signals:
    void received(int signalNumber);

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace vostrel
