// StationRun: vostrel-flash as a production station (--watch). Every adapter that appears gets
// one update on its own DeviceLink while the others run; one that stays plugged in is not
// updated again, one removed during its update fails and is updated again when it comes back.
// Each finished update goes to the report and, when there is one, to the traceability log; a
// log that cannot be written stops the station before another update starts.
#pragma once

#include "flash/flashreport.h"
#include "flash/portwatcher.h"
#include "update/devicesession.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace vostrel {

class FlashLog;
class PortUpdate;

class StationRun : public QObject
{
    Q_OBJECT

public:
    // `log` may be null (no --log). The watcher, report and log outlive the run.
    StationRun(PortWatcher &watcher, const QByteArray &image, FlashReport &report, FlashLog *log,
               const DeviceSessionConfig &config = {}, QObject *parent = nullptr);
    ~StationRun() override;

    // Starts watching: adapters present now are updated at once.
    void start();
    // Ctrl-C: stops watching and cancels every update still running on the line (CAN CAN).
    // finished() follows once every update has ended.
    void interrupt();

    bool isFinished() const { return m_finished; }
    bool wasInterrupted() const { return m_interrupted; }
    // Why the station stopped by itself: the log could not be written. Empty otherwise.
    QString logError() const { return m_logError; }
    // Every update since the start, in the order they ended.
    const QList<FlashResult> &results() const { return m_results; }
    int updatedCount() const { return m_updated; }
    int failedCount() const { return m_failed; }

signals:
    // The log could not take an update's line: no update starts any more; those running end.
    void logFailed(const QString &message);
    // The station has stopped (interrupted, or the log failed) and no update runs any more.
    void finished();

private:
    // One port of the station, with the adapter in it and its update.
    struct Slot
    {
        Adapter adapter;
        int line = -1;
        bool present = false;
        // Counts the adapter's arrivals; an update belongs to the arrival it started on.
        int arrival = 0;
        int updatedArrival = 0;
        PortUpdate *update = nullptr; // the last one, running or ended
    };

    Slot &slotFor(const QString &port);
    void onAttached(const Adapter &adapter);
    void onDetached(const Adapter &adapter);
    void startUpdate(Slot &slot);
    void onUpdateFinished(Slot &slot);
    bool isRunning(const Slot &slot) const;
    bool stopping() const { return m_interrupted || !m_logError.isEmpty(); }
    void finishWhenIdle();

    PortWatcher &m_watcher;
    QByteArray m_image;
    FlashReport &m_report;
    FlashLog *m_log;
    DeviceSessionConfig m_config;
    // Stable addresses: the links' handlers refer to their slot.
    std::vector<std::unique_ptr<Slot>> m_slots;
    QList<FlashResult> m_results;
    int m_updated = 0;
    int m_failed = 0;
    bool m_interrupted = false;
    QString m_logError;
    bool m_finished = false;
    bool m_finishPosted = false;
};

} // namespace vostrel
