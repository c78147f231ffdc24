#include "flash/portupdate.h"

#include "firmware/firmwareimage.h"
#include "flash/flashlog.h"
#include "update/devicelink.h"

#include <QDateTime>

namespace vostrel {

PortUpdate::PortUpdate(const Adapter &adapter, int line, const QByteArray &image,
                       FlashReport &report, FlashLog *log, const DeviceSessionConfig &config,
                       QObject *parent)
    : QObject(parent), m_adapter(adapter), m_line(line), m_report(report), m_log(log),
      m_image(image), m_config(config)
{
    m_result.port = adapter.port.given();
    m_result.serial = adapter.serial;
    m_result.location = adapter.location;
    m_result.total = int(image.size() / FirmwareImage::BlockBytes);
    makeLink();
    m_heldRetry.setSingleShot(true);
    m_heldRetry.setInterval(HeldRetryMs);
    connect(&m_heldRetry, &QTimer::timeout, this, [this] {
        // A session ends with its outcome: the next try is a session of its own.
        makeLink();
        m_link->updateDevice(m_adapter.port);
    });
}

void PortUpdate::makeLink()
{
    m_link = std::make_unique<DeviceLink>(m_config);
    m_link->setImage(m_image);
    m_link->setAdapter(m_adapter.serial, m_adapter.location);
    m_link->setTrace(m_trace);
    DeviceLink *link = m_link.get();
    connect(link, &DeviceLink::statusChanged, this,
            [this](SessionStatus status, const QString &) { onStatus(status); });
    connect(link, &DeviceLink::deviceDetected, this, [this](bool answered) {
        if (answered)
            m_report.probeReply(m_line);
    });
    connect(link, &DeviceLink::progressChanged, this,
            [this](int done, int total) { m_report.progress(m_line, done, total); });
    connect(link, &DeviceLink::retrying, this, [this](const session::Retry &retry) {
        m_report.retry(m_line, DeviceSession::retryText(retry), retry.block, retry.attempt,
                       retry.maxTries, retry.cause == session::Retry::Cause::Rejected);
    });
    connect(link, &DeviceLink::finished, this, &PortUpdate::onFinished);
}

PortUpdate::~PortUpdate() = default;

bool PortUpdate::lostLine() const
{
    return m_link->lostDevice();
}

void PortUpdate::setTrace(LineTrace *trace)
{
    // Every link of the update records there: a port held at plug-in is tried again on a new
    // one.
    m_trace = trace;
    m_link->setTrace(trace);
}

void PortUpdate::start()
{
    if (m_running || m_ended)
        return;
    m_running = true;
    m_clock.start();
    m_link->updateDevice(m_adapter.port);
}

void PortUpdate::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    // Waiting for the port: nothing runs on it.
    if (m_heldRetry.isActive()) {
        m_heldRetry.stop();
        end(false, {});
        return;
    }
    m_link->cancel();
}

void PortUpdate::adapterRemoved()
{
    if (!m_running || !m_heldRetry.isActive())
        return;
    m_heldRetry.stop();
    end(false, m_heldReason);
}

void PortUpdate::onStatus(SessionStatus status)
{
    switch (status) {
    case SessionStatus::PortOpened:
        m_report.opened(m_line);
        break;
    case SessionStatus::WaitingBootloader:
        m_restarted = true;
        m_report.waitingBootloader(m_line);
        break;
    case SessionStatus::Updating:
        m_report.bootloader(m_line);
        break;
    case SessionStatus::OpenPortError: // the reason follows with finished()
    case SessionStatus::DeviceConnected:
    case SessionStatus::Aborted:
    case SessionStatus::Succeeded:
    case SessionStatus::Failed:
        break;
    }
}

void PortUpdate::onFinished(const session::Finished &outcome)
{
    const bool succeeded = outcome.succeeded();
    const QString &reason = outcome.reason;
    if (!m_running)
        return;
    if (!succeeded && !m_cancelled && m_waitWhileHeld && m_link->portHeldByAnother()) {
        // Said once; the update goes on when the other program lets go of the port.
        if (!m_waitingForPort)
            m_report.portBusy(m_line, reason);
        m_waitingForPort = true;
        m_heldReason = reason;
        m_heldRetry.start();
        return;
    }
    // How far the transfer got, as the session counted it (none while the port was waited for).
    m_result.acknowledged = outcome.acknowledged;
    end(succeeded, reason);
}

void PortUpdate::end(bool succeeded, const QString &reason)
{
    m_running = false;
    m_ended = true;
    m_result.seconds = double(m_clock.elapsed()) / 1000.0;
    m_result.outcome = succeeded     ? UpdateOutcome::Updated
                       : m_cancelled ? UpdateOutcome::Incomplete
                                     : UpdateOutcome::Failed;
    m_result.reason = succeeded ? QString()
                      : m_cancelled
                          ? QString::fromLatin1(m_restarted ? InterruptedInBootloaderReason
                                                            : InterruptedBeforeRestartReason)
                          : reason;

    // On the disk before anyone hears of it.
    if (m_log) {
        try {
            // The device file as the port was opened, or as it was looked up when it did not open.
            const DevicePort &device =
                m_link->openedDevice().isEmpty() ? m_adapter.port : m_link->openedDevice();
            m_log->append({QDateTime::currentDateTimeUtc(), m_result.port, device.file(),
                           m_result.serial, m_result.location, outcomeName(m_result.outcome),
                           m_result.reason, m_result.seconds, m_result.acknowledged});
        } catch (const std::exception &error) {
            m_logError = QString::fromUtf8(error.what());
        }
    }
    m_report.ended(m_line, m_result);
    emit finished();
}

} // namespace vostrel
