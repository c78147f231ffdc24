#include "flash/stationrun.h"

#include "flash/portupdate.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace vostrel {

StationRun::StationRun(PortWatcher &watcher, const QByteArray &image, FlashReport &report,
                       FlashLog *log, const DeviceSessionConfig &config, QObject *parent)
    : UpdateRun(parent), m_watcher(watcher), m_image(image), m_report(report), m_log(log),
      m_config(config)
{
    connect(&m_watcher, &PortWatcher::attached, this, &StationRun::onAttached);
    connect(&m_watcher, &PortWatcher::detached, this, &StationRun::onDetached);
}

StationRun::~StationRun()
{
    // The updates go first: none may report to a slot that is gone.
    for (const auto &slot : m_slots)
        delete slot->update;
}

void StationRun::start()
{
    m_report.setCounts(0, 0);
    m_watcher.start();
}

void StationRun::interrupt()
{
    setInterrupted();
    m_watcher.stop();
    for (const auto &slot : m_slots)
        if (isRunning(*slot))
            slot->update->cancel();
    finishWhenIdle();
}

bool StationRun::isRunning(const Slot &slot) const
{
    return slot.update && !slot.update->hasEnded();
}

bool StationRun::anyRunning() const
{
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [this](const auto &slot) { return isRunning(*slot); });
}

StationRun::Slot &StationRun::slotFor(const DevicePort &port)
{
    for (const auto &slot : m_slots)
        if (slot->adapter.port.given() == port.given())
            return *slot;
    auto slot = std::make_unique<Slot>();
    slot->adapter.port = port;
    slot->line = m_report.addPort(port.given());
    m_slots.push_back(std::move(slot));
    return *m_slots.back();
}

void StationRun::onAttached(const Adapter &adapter)
{
    Slot &slot = slotFor(adapter.port);
    slot.adapter = adapter;
    slot.present = true;
    slot.lost = false;
    ++slot.arrival;
    m_report.attached(slot.line, adapter.serial, adapter.location);
    // While the update of the adapter that was here still runs, it fails with its port; the one
    // that came gets its update then.
    if (!stopping() && !isRunning(slot))
        startUpdate(slot);
}

void StationRun::onDetached(const Adapter &adapter)
{
    Slot &slot = slotFor(adapter.port);
    slot.present = false;
    // An update that waits for the port to be free ends with its adapter.
    if (isRunning(slot))
        slot.update->adapterRemoved();
    // Said already when its update lost the line.
    if (!std::exchange(slot.lost, false))
        m_report.detached(slot.line);
}

void StationRun::startUpdate(Slot &slot)
{
    slot.updatedArrival = slot.arrival;
    // The last update may be ending inside its own signal: it goes from the event loop.
    if (slot.update) {
        slot.update->disconnect(this);
        slot.update->deleteLater();
    }
    slot.update = new PortUpdate(slot.adapter, slot.line, m_image, m_report, m_log, m_config, this);
    // A port held at plug-in (ModemManager's probe, a terminal left open) is waited for.
    slot.update->setWaitWhilePortHeld(true);
    slot.update->setTrace(trace());
    connect(slot.update, &PortUpdate::finished, this, [this, &slot] { onUpdateFinished(slot); });
    slot.update->start();
}

void StationRun::onUpdateFinished(Slot &slot)
{
    const UpdateResult &result = slot.update->result();
    m_results.append(result);
    switch (result.outcome) {
    case UpdateOutcome::Updated:
        ++m_updated;
        break;
    case UpdateOutcome::Failed:
        ++m_failed;
        break;
    case UpdateOutcome::Incomplete:
        ++m_incomplete;
        break;
    }
    m_report.setCounts(m_updated, m_failed, m_incomplete);
    // No update starts after one the log could not take, nor once the batch is done.
    if (takeLogError(*slot.update) || hasReachedCount())
        m_watcher.stop();
    // An arrival while the update ran is the adapter plugged in again (its update failed with
    // the line), or only its device file made again while the line stayed up: the device that
    // was updated is not updated a second time.
    if (result.outcome == UpdateOutcome::Updated)
        slot.updatedArrival = slot.arrival;
    // A line the update lost is an adapter pulled out, also one plugged in again before the
    // watcher looked (its device file the same name, a new node or the same): it counts as
    // removed. When the port list shows it go, its return is a plug as any other; when it stays
    // listed past the grace, the next poll that finds it reports a new plug.
    if (result.outcome != UpdateOutcome::Updated && slot.update->lostLine() && slot.present &&
        slot.arrival == slot.updatedArrival) {
        slot.present = false;
        slot.lost = true;
        m_report.detached(slot.line);
        const int arrival = slot.arrival;
        QTimer::singleShot(ReplugGraceMs, this, [this, &slot, arrival] {
            if (slot.lost && slot.arrival == arrival && !stopping())
                m_watcher.forget(slot.adapter.port.given());
        });
    }
    if (!stopping() && slot.present && slot.arrival != slot.updatedArrival)
        startUpdate(slot);
    finishWhenIdle();
}

} // namespace vostrel
