// StationRun: vostrel-flash as a production station (--watch). Every adapter that appears gets
// one update on its own DeviceLink while the others run; one that stays plugged in is not
// updated again, one removed during its update fails and is updated again when it comes back.
// Each finished update goes to the report and, when there is one, to the traceability log; a
// log that cannot be written stops the station before another update starts.
#pragma once

#include "flash/flashreport.h"
#include "flash/portwatcher.h"
#include "flash/updaterun.h"
#include "update/devicesession.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace vostrel {

class FlashLog;
class PortUpdate;

class StationRun : public UpdateRun
{
    Q_OBJECT

public:
    // A port list can show a pulled adapter for a moment after its line went down (Windows'
    // registry list, a device file not yet removed). A port whose line was lost and that stays
    // listed this long was plugged in again before the list was read: it is a new plug.
    static constexpr int ReplugGraceMs = 3 * PortWatcher::PollIntervalMs;

    // `log` may be null (no --log). The watcher, report and log outlive the run.
    StationRun(PortWatcher &watcher, const QByteArray &image, FlashReport &report, FlashLog *log,
               const DeviceSessionConfig &config = {}, QObject *parent = nullptr);
    ~StationRun() override;

    // The station ends by itself once `count` devices were updated (0: never): it stops
    // watching, and the updates still running end as they will.
    void setCount(int count) { m_count = count; }
    bool hasReachedCount() const { return m_count > 0 && m_updated >= m_count; }

    // Starts watching: adapters present now are updated at once.
    void start() override;
    // Stops watching and cancels every update still running on the line. A log that cannot be
    // written stops the station too (see logError()).
    void interrupt() override;
    // Every update since the start, in the order they ended.
    QList<UpdateResult> results() const override { return m_results; }

protected:
    bool anyRunning() const override;
    // The station ends only when stopped: interrupted, its log failed, or its count reached.
    bool mayEnd() const override { return stopping(); }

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
        // Its update lost the line (the adapter was pulled out), and the port list has not shown
        // it go yet.
        bool lost = false;
        PortUpdate *update = nullptr; // the last one, running or ended
    };

    Slot &slotFor(const DevicePort &port);
    void onAttached(const Adapter &adapter);
    void onDetached(const Adapter &adapter);
    void startUpdate(Slot &slot);
    void onUpdateFinished(Slot &slot);
    bool isRunning(const Slot &slot) const;
    bool stopping() const { return wasInterrupted() || !logError().isEmpty() || hasReachedCount(); }

    PortWatcher &m_watcher;
    QByteArray m_image;
    FlashReport &m_report;
    FlashLog *m_log;
    DeviceSessionConfig m_config;
    // Stable addresses: the links' handlers refer to their slot.
    std::vector<std::unique_ptr<Slot>> m_slots;
    QList<UpdateResult> m_results;
    int m_updated = 0;
    int m_failed = 0;
    int m_incomplete = 0;
    int m_count = 0;
};

} // namespace vostrel
