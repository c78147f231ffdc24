// FlashRun: the update of several devices at once, one DeviceLink per port on the one event loop.
// A failing device never disturbs the others; an interruption cancels every session still
// running. Tells the FlashReport what happens and keeps each port's result.
#pragma once

#include "flash/flashreport.h"
#include "update/devicesession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

namespace vostrel {

class DeviceLink;

class FlashRun : public QObject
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

    FlashRun(const QStringList &ports, const QByteArray &image, FlashReport &report,
             const DeviceSessionConfig &config = {}, QObject *parent = nullptr);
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

signals:
    // Every port's update has ended (emitted from the event loop).
    void finished();

private:
    struct Port
    {
        QString name;
        std::unique_ptr<DeviceLink> link;
        bool ended = false;
        bool restarted = false; // in its bootloader: restarted into it, or found there
        FlashResult result;
    };

    void onStatus(int index, SessionStatus status, const QString &reason);
    void onFinished(int index, bool succeeded, const QString &reason);

    std::vector<Port> m_ports;
    FlashReport &m_report;
    QElapsedTimer m_clock;
    bool m_interrupted = false;
    bool m_finishPosted = false;
};

} // namespace vostrel
