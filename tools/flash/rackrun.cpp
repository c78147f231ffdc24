/*
 * Runs one PortUpdate per port side by side and gathers their results. A port's position in the
 * list is also its line in the report and its place in the results. Each update that ends triggers
 * the check whether the run is over.
 */
#include "flash/rackrun.h"

#include "flash/portupdate.h"

#include <algorithm>

namespace vostrel {

RackRun::RackRun(const QList<Adapter> &ports, const QByteArray &image, FlashReport &report,
                 FlashLog *log, const DeviceSessionConfig &config, QObject *parent)
    : UpdateRun(parent)
{
    QStringList names;
    for (const Adapter &port : ports)
        names.append(port.port.given());
    report.setPorts(names);
    for (int i = 0; i < ports.size(); ++i) {
        report.setAdapter(i, ports[i].serial, ports[i].location);
        m_updates.push_back(std::make_unique<PortUpdate>(ports[i], i, image, report, log, config));
        PortUpdate *update = m_updates.back().get();
        // The raw pointer stays valid as the vector grows: only the owning pointers move.
        connect(update, &PortUpdate::finished, this, [this, update] {
            takeLogError(*update);
            finishWhenIdle();
        });
    }
}

RackRun::~RackRun() = default;

void RackRun::start()
{
    for (const auto &update : m_updates) {
        update->setTrace(trace());
        update->start();
    }
    // With no port at all, or none that opened, the run is over already.
    finishWhenIdle();
}

void RackRun::interrupt()
{
    // Set first, so that an update ending inside cancel() finds the run already interrupted.
    setInterrupted();
    for (const auto &update : m_updates)
        update->cancel();
}

bool RackRun::anyRunning() const
{
    // Asks hasEnded(), not isRunning(): if the first update ends inside start(), those not yet
    // started still count.
    return std::any_of(m_updates.begin(), m_updates.end(),
                       [](const auto &update) { return !update->hasEnded(); });
}

QList<UpdateResult> RackRun::results() const
{
    QList<UpdateResult> out;
    for (const auto &update : m_updates)
        out.append(update->result());
    return out;
}

} // namespace vostrel
