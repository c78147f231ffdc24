/*
 * Updates several ports at once, with one DeviceLink for each, and gathers one result per port.
 * The links' signals arrive with the port's index and are passed to the report under that same
 * index. Construction only wires things up; start() sets the links going, and each port ends once,
 * in onFinished(). When the last one has ended, finished is posted a single time through the event
 * loop, whether the run completed or was interrupted.
 */
#include "flash/flashrun.h"

#include "update/devicelink.h"

#include <algorithm>

namespace vostrel {

FlashRun::FlashRun(const QStringList &ports, const QByteArray &image, FlashReport &report,
                   const DeviceSessionConfig &config, QObject *parent)
    : QObject(parent), m_report(report)
{
    // Sized once, before any signal is connected. The handlers hold an index into this container,
    // so its entries must keep their order for the whole run.
    m_ports.resize(std::size_t(ports.size()));
    for (int i = 0; i < ports.size(); ++i) {
        Port &port = m_ports[std::size_t(i)];
        port.name = ports[i];
        port.result.port = ports[i];
        port.link = std::make_unique<DeviceLink>(config);
        port.link->setImage(image);
        DeviceLink *link = port.link.get();
        connect(link, &DeviceLink::statusChanged, this,
                [this, i](SessionStatus status, const QString &reason) {
                    onStatus(i, status, reason);
                });
        connect(link, &DeviceLink::deviceDetected, this, [this, i](bool answered) {
            if (answered)
                m_report.probeReply(i);
        });
        connect(link, &DeviceLink::progressChanged, this,
                [this, i](int done, int total) { m_report.progress(i, done, total); });
        connect(link, &DeviceLink::retrying, this, [this, i](const session::Retry &retry) {
            m_report.retry(i, DeviceSession::retryText(retry), retry.block, retry.attempt,
                           retry.maxTries, retry.cause == session::Retry::Cause::Rejected);
        });
        connect(
            link, &DeviceLink::finished, this,
            [this, i](bool succeeded, const QString &reason) { onFinished(i, succeeded, reason); });
    }
    // Gives the report its lines in the order of m_ports. This has to happen before start(),
    // because the report drops events for an index that has no line.
    m_report.setPorts(ports);
}

FlashRun::~FlashRun() = default;

void FlashRun::start()
{
    // One clock serves all ports, so a port's seconds count from the start of the run and not from
    // the opening of that port.
    m_clock.start();
    for (Port &port : m_ports)
        port.link->updateDevice(port.name);
    // With no port at all, or none that opened, the run is over already.
    if (isFinished() && !m_finishPosted) {
        // With an empty port list no link ever reports an end, so onFinished() cannot post this.
        // The flag prevents a second post when links ended during the loop above.
        m_finishPosted = true;
        QMetaObject::invokeMethod(this, &FlashRun::finished, Qt::QueuedConnection);
    }
}

void FlashRun::interrupt()
{
    // Set before any cancel, since a link may finish inside cancel() and onFinished() reads the
    // flag to tell an interruption from a failure.
    m_interrupted = true;
    for (Port &port : m_ports)
        if (!port.ended)
            port.link->cancel();
}

bool FlashRun::isFinished() const
{
    return std::all_of(m_ports.begin(), m_ports.end(), [](const Port &p) { return p.ended; });
}

QList<FlashResult> FlashRun::results() const
{
    QList<FlashResult> out;
    for (const Port &port : m_ports)
        out.append(port.result);
    return out;
}

bool FlashRun::allUpdated() const
{
    // Also true for an empty port list, as all_of is for an empty range.
    return std::all_of(m_ports.begin(), m_ports.end(), [](const Port &p) {
        return p.result.outcome == FlashResult::Outcome::Updated;
    });
}

void FlashRun::onStatus(int index, SessionStatus status, const QString & /*reason*/)
{
    switch (status) {
    case SessionStatus::PortOpened:
        m_report.opened(index);
        break;
    case SessionStatus::OpenPortError:
        // The reason follows with finished().
        break;
    case SessionStatus::WaitingBootloader:
        // Remembered because an interruption from here on is given a different reason than one
        // before the restart.
        m_ports[std::size_t(index)].restarted = true;
        m_report.waitingBootloader(index);
        break;
    case SessionStatus::Updating:
        m_report.bootloader(index);
        break;
    // Nothing is reported for these: a device's answer comes through deviceDetected, and the
    // outcome through finished.
    case SessionStatus::DeviceConnected:
    case SessionStatus::Aborted:
    case SessionStatus::Succeeded:
    case SessionStatus::Failed:
        break;
    }
}

void FlashRun::onFinished(int index, bool succeeded, const QString &reason)
{
    Port &port = m_ports[std::size_t(index)];
    // The first end counts; a later one must not overwrite the stored result.
    if (port.ended)
        return;
    port.ended = true;
    const double seconds = double(m_clock.elapsed()) / 1000.0;
    port.result.seconds = seconds;
    if (succeeded) {
        port.result.outcome = FlashResult::Outcome::Updated;
        m_report.done(index, seconds);
    } else if (m_interrupted) {
        // Success is tested first, so an update that completes despite the interruption still
        // counts as updated. Any other end after interrupt() is incomplete, and the link's own
        // reason gives way to one that says whether the device had been restarted.
        port.result.outcome = FlashResult::Outcome::Incomplete;
        port.result.reason = QString::fromLatin1(port.restarted ? InterruptedInBootloaderReason
                                                                : InterruptedBeforeRestartReason);
        m_report.incomplete(index, port.result.reason, seconds);
    } else {
        port.result.outcome = FlashResult::Outcome::Failed;
        port.result.reason = reason;
        m_report.failed(index, port.result.reason, seconds);
    }
    if (isFinished() && !m_finishPosted) {
        m_finishPosted = true;
        // From the event loop: the last session may end inside start() or interrupt().
        QMetaObject::invokeMethod(this, &FlashRun::finished, Qt::QueuedConnection);
    }
}

} // namespace vostrel
