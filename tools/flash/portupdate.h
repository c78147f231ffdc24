// PortUpdate: one update of one port in vostrel-flash, on its own DeviceLink. Tells the report's
// line for the port what happens, and when it ends records it in the traceability log (when there
// is one) before the report hears the outcome. Both the rack run and the station are made of them.
#pragma once

#include "flash/flashreport.h"
#include "flash/portwatcher.h"
#include "update/devicesession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace vostrel {

class DeviceLink;
class FlashLog;
class LineTrace;

class PortUpdate : public QObject
{
    Q_OBJECT

public:
    // Why an interrupted device is incomplete, and what to do: after its restart it waits in its
    // bootloader, which the next run finds and finishes.
    static constexpr char InterruptedInBootloaderReason[] =
        "interrupted; the device waits in its bootloader: run vostrel-flash again to finish the "
        "update";
    static constexpr char InterruptedBeforeRestartReason[] =
        "interrupted before the device was restarted; its firmware is unchanged";

    // While another program holds the port, it is tried again this often (see
    // setWaitWhilePortHeld()).
    static constexpr int HeldRetryMs = 500;

    // `line`: the report's line of the port. `log` may be null.
    PortUpdate(const Adapter &adapter, int line, const QByteArray &image, FlashReport &report,
               FlashLog *log, const DeviceSessionConfig &config = {}, QObject *parent = nullptr);
    ~PortUpdate() override;

    const Adapter &adapter() const { return m_adapter; }
    // A station's: a port that another program holds (a serial terminal left open, ModemManager
    // probing a new adapter) is tried again every HeldRetryMs until that program lets go of it,
    // instead of failing at once; a rack fails it, so that its run ends.
    void setWaitWhilePortHeld(bool wait) { m_waitWhileHeld = wait; }

    // Records the line in `trace` (null: none), which must outlive the update; before start().
    void setTrace(LineTrace *trace);
    void start();
    // The adapter was pulled out. An update that waits for its port ends, failed for the reason
    // that the port was not free (nothing was sent); a holder that keeps the gone device open
    // would hold it for ever. One that runs ends as its session sees the line go.
    void adapterRemoved();
    // Interrupted: a transfer is cancelled on the line (CAN CAN), the port closed, and the update
    // ends as incomplete.
    void cancel();

    bool isRunning() const { return m_running; }
    bool hasEnded() const { return m_ended; }
    // The outcome, once ended.
    const UpdateResult &result() const { return m_result; }
    // Why the log could not take this update's line; empty when it did (or there is no log).
    const QString &logError() const { return m_logError; }
    // Whether the update lost its line: the adapter was pulled out, however soon it came back.
    bool lostLine() const;

signals:
    // The update has ended; result() and logError() hold how.
    void finished();

private:
    void onStatus(SessionStatus status);
    void makeLink();
    void onFinished(const session::Finished &outcome);
    void end(bool succeeded, const QString &reason);

    Adapter m_adapter;
    int m_line;
    FlashReport &m_report;
    FlashLog *m_log;
    QByteArray m_image;
    DeviceSessionConfig m_config;
    std::unique_ptr<DeviceLink> m_link;
    LineTrace *m_trace = nullptr;
    QElapsedTimer m_clock;
    bool m_running = false;
    bool m_ended = false;
    bool m_cancelled = false;
    bool m_restarted = false; // in its bootloader: restarted into it, or found there
    bool m_waitWhileHeld = false;
    bool m_waitingForPort = false;
    QString m_heldReason; // why the port was not free, while it is waited for
    QTimer m_heldRetry;
    UpdateResult m_result;
    QString m_logError;
};

} // namespace vostrel
