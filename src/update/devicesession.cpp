#include "update/devicesession.h"

#include "protocol/wire.h"

#include <algorithm>

namespace vostrel {

namespace {
// A reply of the application firmware is a few characters in front of the terminator. Only the
// first bytes of a longer one are kept: it can be neither the probe reply nor, beyond its first
// byte, anything else the updater looks at.
constexpr qsizetype MaxReplyBytes = 64;
const QByteArray CancelTransfer(2, wire::CAN);
} // namespace

QString DeviceSession::statusText(SessionStatus status)
{
    switch (status) {
    case SessionStatus::PortOpened:
        return QString::fromLatin1(TextPortOpened);
    case SessionStatus::OpenPortError:
        return QString::fromLatin1(TextOpenPortError);
    case SessionStatus::DeviceConnected:
        return QString::fromLatin1(TextDeviceConnected);
    case SessionStatus::WaitingBootloader:
        return QString::fromLatin1(TextWaitingBootloader);
    case SessionStatus::Aborted:
        return QString::fromLatin1(TextAborted);
    case SessionStatus::Updating:
        return QString::fromLatin1(TextUpdating);
    case SessionStatus::Succeeded:
        return QString::fromLatin1(TextSuccess);
    case SessionStatus::Failed:
        return QString::fromLatin1(TextUpdateFailed);
    }
    return {};
}

QString DeviceSession::retryText(const session::Retry &retry)
{
    const bool rejected = retry.cause == session::Retry::Cause::Rejected;
    const char *text = retry.block == 0 ? (rejected ? TextRetryEotRejected : TextRetryEotNoAnswer)
                                        : (rejected ? TextRetryRejected : TextRetryNoAnswer);
    QString result = QString::fromLatin1(text);
    if (retry.block != 0)
        result = result.arg(retry.block);
    return result.arg(retry.attempt).arg(retry.maxTries);
}

DeviceSession::DeviceSession(DeviceSessionConfig config)
    : m_config(std::move(config)), m_carry(QByteArray(wire::ReplyTerminator), MaxReplyBytes)
{}

DeviceSession::~DeviceSession() = default;

// ---- Outputs ----------------------------------------------------------------------------------

void DeviceSession::status(SessionStatus status, const QString &reason)
{
    emitOutput(session::Status{status, reason});
}

void DeviceSession::enter(SessionPhase phase, std::optional<Time> dueAt)
{
    m_phase = phase;
    m_dueAt = dueAt;
}

void DeviceSession::openPort(const QString &device)
{
    m_device = device;
    emitOutput(session::OpenPort{device});
}

void DeviceSession::closePort()
{
    // Closing a closed port does nothing.
    if (!std::exchange(m_portOpen, false))
        return;
    emitOutput(session::ClosePort{});
}

void DeviceSession::write(const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        emitOutput(session::Write{bytes});
}

void DeviceSession::probe()
{
    write(QByteArray(wire::Probe));
}

SessionOutput DeviceSession::takeOutput()
{
    SessionOutput output = std::move(m_outputs.front());
    m_outputs.pop_front();
    return output;
}

// ---- Phases -----------------------------------------------------------------------------------

bool DeviceSession::scriptRuns() const
{
    switch (m_phase) {
    case SessionPhase::Opening:
    case SessionPhase::Probing:
    case SessionPhase::ScriptWaking:
    case SessionPhase::ScriptTransferring:
        return true;
    default:
        return false;
    }
}

bool DeviceSession::isTransferring() const
{
    return m_phase == SessionPhase::Transferring || m_phase == SessionPhase::ScriptTransferring;
}

// ---- Detection --------------------------------------------------------------------------------

bool DeviceSession::takesRequests() const
{
    switch (m_phase) {
    // Nothing is written into a running transfer: a probe there would corrupt the blocks. Nothing
    // starts again on an updated device, nor in a session that ended, nor while a port opens.
    case SessionPhase::Transferring:
    case SessionPhase::ScriptTransferring:
    case SessionPhase::Updated:
    case SessionPhase::Finished:
    case SessionPhase::Connecting:
    case SessionPhase::Opening:
    case SessionPhase::Reopening:
        return false;
    default:
        return true;
    }
}

void DeviceSession::connect(const QString &device, Time /*now*/)
{
    if (!takesRequests())
        return;
    // The user's click and the wizard's own connect meet here: the probe went out already and
    // the wait runs.
    if (m_phase == SessionPhase::ManualWait && device == m_device && m_portOpen)
        return;
    enter(SessionPhase::Connecting);
    openPort(device);
}

void DeviceSession::startScan(Time now)
{
    if (!takesRequests())
        return;
    enter(SessionPhase::Scanning, now + m_config.tickPeriod);
}

void DeviceSession::stopScan()
{
    // A port that the last tick opened stays open, and its answer still counts.
    if (m_phase == SessionPhase::Scanning)
        enter(SessionPhase::Idle);
}

void DeviceSession::opened(bool ok, bool clearToSend, const QString &reason, Time now)
{
    if (ok)
        m_portOpen = true;
    switch (m_phase) {
    case SessionPhase::Connecting:
        if (!ok) {
            status(SessionStatus::OpenPortError, reason);
            enter(SessionPhase::Idle);
            return;
        }
        status(SessionStatus::PortOpened);
        probe();
        // The device counts as found once the wait is over; its answer is not awaited.
        enter(SessionPhase::ManualWait, now + m_config.manualProbeWait);
        break;
    case SessionPhase::Scanning:
        // A port that does not open, or whose clear-to-send line is off, is passed over.
        if (ok && clearToSend)
            probe();
        break;
    case SessionPhase::Opening:
        if (!ok) {
            status(SessionStatus::OpenPortError, reason);
            finish(false, reason);
            return;
        }
        status(SessionStatus::PortOpened);
        probe();
        enter(SessionPhase::Probing, now + m_config.probeAnswerTimeout);
        break;
    case SessionPhase::Reopening:
        if (!ok) {
            // Still unplugged, or plugged in under another name: the next "Update device" tries
            // again.
            status(SessionStatus::Failed, reason);
            fail(reason, SessionPhase::PortLost);
            return;
        }
        restartIntoBootloader(now);
        break;
    default:
        break;
    }
}

void DeviceSession::scanNextPort(Time now)
{
    if (m_portIndex > 0)
        closePort();
    if (m_portIndex < m_ports.size()) {
        openPort(m_ports.at(m_portIndex));
        ++m_portIndex;
        m_dueAt = now + m_config.tickPeriod;
        return;
    }
    // The pass is over. The next one goes over the list read again, from its first port.
    emitOutput(session::RefreshPorts{});
    m_portIndex = 0;
    ++m_scanCycles;
    if (m_scanCycles < m_config.maxScanCycles) {
        m_dueAt = now + m_config.tickPeriod;
        return;
    }
    enter(SessionPhase::Idle);
    emitOutput(session::ScanEnded{});
}

void DeviceSession::deviceAnswered(Time now)
{
    m_probeAnswered = true;
    status(SessionStatus::DeviceConnected);
    emitOutput(session::Detected{true});
    // A script's update goes on to the bootloader entry; the user enters it when ready.
    if (m_phase == SessionPhase::Probing) {
        status(SessionStatus::WaitingBootloader);
        restartIntoBootloader(now);
        return;
    }
    enter(SessionPhase::Found);
}

void DeviceSession::updateDevice(const QString &device, Time /*now*/)
{
    if (!takesRequests())
        return;
    enter(SessionPhase::Opening);
    openPort(device);
}

// ---- Bootloader entry -------------------------------------------------------------------------

void DeviceSession::enterBootloader(Time now)
{
    if (!takesRequests())
        return;
    status(SessionStatus::WaitingBootloader);
    if (!m_portOpen && !m_device.isEmpty()) {
        // The adapter went away since the device was found: its port is opened again, so that a
        // device plugged in again is updated.
        enter(SessionPhase::Reopening);
        openPort(m_device);
        return;
    }
    restartIntoBootloader(now);
}

void DeviceSession::restartIntoBootloader(Time now)
{
    write(QByteArray(wire::RestartCommand));
    write(QByteArray(wire::RestartConfirm));
    startWakeUp(now + m_config.bootSettle + m_config.tickPeriod, now);
}

void DeviceSession::startWakeUp(Time firstTick, Time now)
{
    m_sender.reset();
    m_bootRetries = 0;
    enter(scriptRuns() ? SessionPhase::ScriptWaking : SessionPhase::Waking, firstTick);
    // From here on every byte counts by itself; what waited for a terminator is looked at now.
    takeRaw(m_carry.takeAll(), now);
}

void DeviceSession::wakeBootloader(Time now)
{
    if (m_bootRetries < m_config.maxBootRetries) {
        ++m_bootRetries;
        write(QByteArray(wire::WakeUp));
        m_dueAt = now + m_config.tickPeriod;
        return;
    }
    status(SessionStatus::Aborted);
    // A script's update ends here.
    if (m_phase == SessionPhase::ScriptWaking) {
        finish(false, QString::fromLatin1(m_probeAnswered ? NoStartRequestReason : NoAnswerReason));
        return;
    }
    // The port stays open: a start request that comes later still starts the transfer, and the
    // user can enter the bootloader again.
    enter(SessionPhase::Aborted);
}

// ---- Bytes from the device --------------------------------------------------------------------

bool DeviceSession::repliesFramed() const
{
    switch (m_phase) {
    case SessionPhase::Idle:
    case SessionPhase::Connecting:
    case SessionPhase::ManualWait:
    case SessionPhase::Scanning:
    case SessionPhase::Found:
    case SessionPhase::Opening:
    case SessionPhase::Probing:
        return true;
    default:
        return false;
    }
}

bool DeviceSession::probeReplyCounts() const
{
    // Only while the device is looked for: the manual connect does not wait for the answer, and
    // a second "#" must not find the device twice.
    return m_phase == SessionPhase::Idle || m_phase == SessionPhase::Scanning ||
           m_phase == SessionPhase::Probing;
}

bool DeviceSession::startRequestCounts() const
{
    // A start request starts the transfer during detection, while the bootloader is woken and
    // after it gave up. After a transfer that ended, only a new bootloader entry starts another:
    // the window says to press "Update device", and a bootloader still repeating its request
    // must not restart the transfer under the message.
    switch (m_phase) {
    case SessionPhase::Transferring:
    case SessionPhase::ScriptTransferring:
    case SessionPhase::Updated:
    case SessionPhase::TransferFailed:
    case SessionPhase::PortLost:
    case SessionPhase::Finished:
    case SessionPhase::Reopening:
        return false;
    default:
        return true;
    }
}

void DeviceSession::received(QByteArrayView bytes, Time now)
{
    if (m_phase == SessionPhase::Finished || bytes.isEmpty())
        return;
    // While blocks go out, everything the bootloader says is its answer to them.
    if (isTransferring()) {
        advanceTransfer(m_sender->onBytes(bytes), session::Retry::Cause::Rejected, now);
        return;
    }
    if (repliesFramed())
        takeFramed(bytes, now);
    else
        takeRaw(bytes, now);
}

void DeviceSession::takeFramed(QByteArrayView bytes, Time now)
{
    m_carry.append(bytes);
    while (const std::optional<QByteArray> reply = m_carry.next()) {
        takeReply(*reply, now);
        // The start request's read ends there: what came with it was sent before the
        // bootloader saw block 1.
        if (isTransferring() || m_phase == SessionPhase::Finished) {
            m_carry.clear();
            return;
        }
        if (!repliesFramed()) {
            takeRaw(m_carry.takeAll(), now);
            return;
        }
    }
}

void DeviceSession::takeReply(const QByteArray &reply, Time now)
{
    if (reply.isEmpty())
        return;
    if (reply == wire::ProbeReply && probeReplyCounts())
        deviceAnswered(now);
    if (reply.front() == wire::StartRequest && startRequestCounts())
        startTransfer(now);
}

void DeviceSession::takeRaw(QByteArrayView bytes, Time now)
{
    // One start request is enough, wherever the driver cut the bytes and whatever came before it
    // in the read ("xC", or the probe's late "#%" glued to it); the rest of the read was sent
    // before the bootloader saw block 1.
    if (startRequestCounts() && bytes.contains(wire::StartRequest))
        startTransfer(now);
}

// ---- Transfer ---------------------------------------------------------------------------------

void DeviceSession::startTransfer(Time now)
{
    // Whatever wait ran (the manual wait, a scan tick, a wake-up) ends with the phase.
    enter(scriptRuns() ? SessionPhase::ScriptTransferring : SessionPhase::Transferring);
    m_carry.clear();
    status(SessionStatus::Updating);
    m_sender = std::make_unique<XmodemSender>(m_image, m_config.transfer);
    m_reportedProgress = -1;
    advanceTransfer(m_sender->start(), session::Retry::Cause::NoAnswer, now);
}

void DeviceSession::advanceTransfer(const QByteArray &bytes, session::Retry::Cause cause, Time now)
{
    if (!bytes.isEmpty() && m_sender->isRunning()) {
        if (m_sender->tries() > 1) {
            const bool eot = m_sender->sendingEot();
            emitOutput(session::Retry{
                eot ? 0 : m_sender->packetIndex(), m_sender->tries(),
                eot ? m_config.transfer.maxEotTries : m_config.transfer.maxBlockTries, cause});
        }
        m_dueAt = now + std::chrono::milliseconds(m_sender->timeoutMs());
    }
    write(bytes);
    if (m_sender->acknowledgedBlocks() != m_reportedProgress) {
        m_reportedProgress = m_sender->acknowledgedBlocks();
        emitOutput(session::Progress{m_reportedProgress, m_sender->blockCount()});
    }
    switch (m_sender->state()) {
    case XmodemSender::State::Succeeded:
        status(SessionStatus::Succeeded);
        if (m_phase == SessionPhase::ScriptTransferring) {
            finish(true, {});
        } else {
            emitOutput(session::Finished{true, {}, m_sender->packetIndex()});
            enter(SessionPhase::Updated);
        }
        break;
    case XmodemSender::State::Failed:
        status(SessionStatus::Failed, m_sender->failureText());
        fail(m_sender->failureText(), m_sender->failure() == XmodemSender::Failure::Disconnected
                                          ? SessionPhase::PortLost
                                          : SessionPhase::TransferFailed);
        break;
    case XmodemSender::State::Idle:
    case XmodemSender::State::Running:
        break;
    }
}

void DeviceSession::fail(const QString &reason, SessionPhase next)
{
    if (scriptRuns()) {
        finish(false, reason);
        return;
    }
    // The user's update goes on from `next`: "Update device" enters the bootloader again.
    emitOutput(session::Finished{false, reason, m_sender ? m_sender->packetIndex() : 0});
    enter(next);
}

void DeviceSession::finish(bool succeeded, const QString &reason)
{
    // A script's update is over: the port goes, and the session takes nothing more. The port goes
    // first, so that whoever hears of the end may open the device again at once.
    const int block = m_sender ? m_sender->packetIndex() : 0;
    enter(SessionPhase::Finished);
    closePort();
    emitOutput(session::Finished{succeeded, reason, block});
}

// ---- Time and the port's fate -----------------------------------------------------------------

void DeviceSession::advance(Time now)
{
    while (m_dueAt && *m_dueAt <= now)
        phaseDue(now);
}

void DeviceSession::phaseDue(Time now)
{
    switch (m_phase) {
    case SessionPhase::ManualWait:
        enter(SessionPhase::Found);
        emitOutput(session::Detected{false});
        break;
    case SessionPhase::Scanning:
        scanNextPort(now);
        break;
    case SessionPhase::Probing:
        // A device whose last update broke off may still sit in its bootloader, which does not
        // know the probe: wake it without a restart command.
        status(SessionStatus::WaitingBootloader);
        startWakeUp(now, now);
        break;
    case SessionPhase::Waking:
    case SessionPhase::ScriptWaking:
        wakeBootloader(now);
        break;
    case SessionPhase::Transferring:
    case SessionPhase::ScriptTransferring:
        m_dueAt.reset();
        advanceTransfer(m_sender->onTimeout(), session::Retry::Cause::NoAnswer, now);
        break;
    default:
        m_dueAt.reset();
        break;
    }
}

void DeviceSession::portLost(Time now)
{
    m_portOpen = false;
    m_carry.clear();
    const QString reason = QString::fromLatin1(XmodemSender::DisconnectedText);
    switch (m_phase) {
    case SessionPhase::Transferring:
    case SessionPhase::ScriptTransferring:
        m_sender->onDisconnected();
        advanceTransfer({}, session::Retry::Cause::NoAnswer, now);
        break;
    case SessionPhase::Waking:
    case SessionPhase::ScriptWaking:
    case SessionPhase::Probing:
        // A wait for the device cannot go on.
        status(SessionStatus::Failed, reason);
        fail(reason, SessionPhase::PortLost);
        break;
    default:
        // The scan passes over a port that goes away; elsewhere the next bootloader entry opens
        // the port again.
        break;
    }
}

void DeviceSession::cancel(Time /*now*/)
{
    stop(true);
}

void DeviceSession::close(Time /*now*/)
{
    stop(false);
}

void DeviceSession::stop(bool reportInterrupted)
{
    if (m_phase == SessionPhase::Finished)
        return;
    if (isTransferring())
        write(CancelTransfer);
    const bool interrupted = reportInterrupted && m_phase != SessionPhase::Updated;
    const int block = m_sender ? m_sender->packetIndex() : 0;
    enter(SessionPhase::Finished);
    // The port goes before the end is told, as in finish().
    closePort();
    if (interrupted)
        emitOutput(session::Finished{false, QString::fromLatin1(InterruptedReason), block});
}

} // namespace vostrel
