// Ctrl-C (SIGINT) and SIGTERM as a Qt signal: the handler only writes the signal's number into a
// pipe, and a socket notifier hands it to the event loop, where stopping the updates is safe.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vostrel {

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; one instance at a time.
    explicit TerminationSignals(QObject *parent = nullptr);
    // Puts the default handlers back.
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace vostrel
