// FlashRun: the update of several devices at once, one PortUpdate per port on the one event loop.
// A failing device never disturbs the others; an interruption cancels every session still
// running. Tells the FlashReport what happens and keeps each port's result.
#pragma once

#include "flash/flashreport.h"
#include "flash/portwatcher.h"
#include "update/devicesession.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>
#include <vector>

namespace vostrel {

class FlashLog;
class PortUpdate;

class FlashRun : public QObject
{
    Q_OBJECT

public:
    // `log` may be null (no --log).
    FlashRun(const QList<Adapter> &ports, const QByteArray &image, FlashReport &report,
             FlashLog *log = nullptr, const DeviceSessionConfig &config = {},
             QObject *parent = nullptr);
    ~FlashRun() override;

    // Starts every port's update.
    void start();
    // Stops every session that still runs: a transfer is cancelled on the line (CAN CAN) and
    // every port is closed. finished() follows.
    void interrupt();

    bool isFinished() const;
    bool wasInterrupted() const { return m_interrupted; }
    // One result per port, in the order of the ports.
    QList<FlashResult> results() const;
    bool allUpdated() const;
    // Why the log could not take an update's line; empty when it took every one.
    QString logError() const { return m_logError; }

signals:
    // The log could not take an update's line (once; the updates running go on).
    void logFailed(const QString &message);
    // Every port's update has ended (emitted from the event loop).
    void finished();

private:
    void onFinished(PortUpdate &update);

    std::vector<std::unique_ptr<PortUpdate>> m_updates;
    bool m_interrupted = false;
    bool m_finishPosted = false;
    QString m_logError;
};

} // namespace vostrel
