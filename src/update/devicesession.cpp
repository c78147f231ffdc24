#include "update/devicesession.h"

#include "protocol/wire.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <limits>

namespace vostrel {

namespace {

// A reply of the application firmware is a few characters in front of the terminator. Only the
// first bytes of a longer one are kept: it can be neither the probe reply nor, beyond its first
// byte, anything else the updater looks at.
constexpr qsizetype MaxReplyBytes = 64;
const QByteArray CancelTransfer(2, wire::CAN);

using Cause = session::Finished::Cause;

// Whether the application's probe reply "#" finds the device.
enum class ProbeReply {
    Ignored,
    Counts,
    InScript, // only where a script or a check waits for it: the user's manual connect does not
              // look
};

// Whether a start request "C", alone in its burst, starts the transfer.
enum class StartRequest {
    Ignored,
    Repeated,    // only when repeated, as a bootloader repeats it on its own
    AfterWakeUp, // once a wake-up went out; before it, only when repeated
};

// What one phase allows, whichever flow runs.
struct PhaseTraits
{
    SessionPhase phase;        // the phase of the row, which is also its place in the table
    const char *name;          // its name in traces
    bool takesRequests;        // connect, scan, bootloader entry, whole update
    bool framed;               // the application's replies are cut at the terminator
    ProbeReply probeReply;     // see ProbeReply
    StartRequest startRequest; // see StartRequest
};

// A start request starts the transfer during detection (a device already in its bootloader),
// while the bootloader is woken and after it gave up. After a transfer that ended, only a new
// bootloader entry starts another: the window says to press "Update device", and a bootloader
// still repeating its request must not restart the transfer under the message. Replies are cut
// at the terminator until the bootloader entry; from then on every byte counts by itself.
// clang-format off
constexpr std::array<PhaseTraits, 13> Phases{{
    // phase                       name              requests framed  probe reply           start request
    {SessionPhase::Idle,           "idle",           true,    true,   ProbeReply::Counts,   StartRequest::Repeated},
    {SessionPhase::Opening,        "opening",        false,   true,   ProbeReply::Ignored,  StartRequest::Ignored},
    {SessionPhase::Probing,        "probing",        true,    true,   ProbeReply::InScript, StartRequest::Repeated},
    {SessionPhase::Scanning,       "scanning",       true,    true,   ProbeReply::Counts,   StartRequest::Repeated},
    {SessionPhase::Found,          "found",          true,    true,   ProbeReply::Ignored,  StartRequest::Repeated},
    {SessionPhase::Reopening,      "reopening",      false,   false,  ProbeReply::Ignored,  StartRequest::Ignored},
    {SessionPhase::Waking,         "waking",         true,    false,  ProbeReply::Ignored,  StartRequest::AfterWakeUp},
    {SessionPhase::Aborted,        "aborted",        true,    false,  ProbeReply::Ignored,  StartRequest::AfterWakeUp},
    {SessionPhase::Transferring,   "transferring",   false,   false,  ProbeReply::Ignored,  StartRequest::Ignored},
    {SessionPhase::Updated,        "updated",        false,   false,  ProbeReply::Ignored,  StartRequest::Ignored},
    {SessionPhase::TransferFailed, "transfer-failed", true,   false,  ProbeReply::Ignored,  StartRequest::Ignored},
    {SessionPhase::PortLost,       "port-lost",      true,    false,  ProbeReply::Ignored,  StartRequest::Ignored},
    {SessionPhase::Finished,       "finished",       false,   false,  ProbeReply::Ignored,  StartRequest::Ignored},
}};
// clang-format on

constexpr bool tableInOrder()
{
    for (std::size_t k = 0; k < Phases.size(); ++k)
        if (std::size_t(Phases[k].phase) != k)
            return false;
    return std::size_t(SessionPhase::Finished) + 1 == Phases.size();
}
static_assert(tableInOrder(), "one row per phase, in the order of SessionPhase");

constexpr const PhaseTraits &traits(SessionPhase phase)
{
    return Phases[std::size_t(phase)];
}

session::Retry::Cause retryCause(XmodemSender::RetryCause cause)
{
    switch (cause) {
    case XmodemSender::RetryCause::Rejected:
        return session::Retry::Cause::Rejected;
    case XmodemSender::RetryCause::LineNoise:
        return session::Retry::Cause::LineNoise;
    case XmodemSender::RetryCause::None:
    case XmodemSender::RetryCause::NoAnswer:
        break;
    }
    return session::Retry::Cause::NoAnswer;
}

Cause causeOf(XmodemSender::Failure failure)
{
    switch (failure) {
    case XmodemSender::Failure::None:
        return Cause::None;
    case XmodemSender::Failure::NoAnswer:
        return Cause::BlockNoAnswer;
    case XmodemSender::Failure::Cancelled:
        return Cause::Cancelled;
    case XmodemSender::Failure::BlockRejected:
        return Cause::BlockRejected;
    case XmodemSender::Failure::EotNotAcknowledged:
        return Cause::EotNotAcknowledged;
    case XmodemSender::Failure::Disconnected:
        return Cause::Disconnected;
    case XmodemSender::Failure::BlockNotAccepted:
        return Cause::BlockNotAccepted;
    case XmodemSender::Failure::LineNoise:
        return Cause::LineNoise;
    }
    return Cause::None;
}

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

const char *DeviceSession::phaseName(SessionPhase phase)
{
    return traits(phase).name;
}

const char *DeviceSession::foundName(session::Checked::Found found)
{
    switch (found) {
    case session::Checked::Found::Application:
        return "application";
    case session::Checked::Found::Bootloader:
        return "bootloader";
    case session::Checked::Found::NoAnswer:
        return "no-answer";
    case session::Checked::Found::NotOpened:
        return "not-opened";
    case session::Checked::Found::Lost:
        return "lost";
    case session::Checked::Found::Interrupted:
        return "interrupted";
    }
    return "";
}

QString DeviceSession::retryText(const session::Retry &retry)
{
    const bool eot = retry.block == 0;
    const char *text = nullptr;
    switch (retry.cause) {
    case session::Retry::Cause::NoAnswer:
        text = eot ? TextRetryEotNoAnswer : TextRetryNoAnswer;
        break;
    case session::Retry::Cause::Rejected:
        text = eot ? TextRetryEotRejected : TextRetryRejected;
        break;
    case session::Retry::Cause::LineNoise:
        text = eot ? TextRetryEotLineNoise : TextRetryLineNoise;
        break;
    }
    QString result = QString::fromLatin1(text);
    if (retry.block != 0)
        result = result.arg(retry.block);
    return result.arg(retry.attempt).arg(retry.maxTries);
}

DeviceSession::DeviceSession(DeviceSessionConfig config)
    : m_config(config), m_carry(QByteArray(wire::ReplyTerminator), MaxReplyBytes)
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
    // Another port, another device: what the last one said is no start request of this one.
    forgetStartRequests();
    m_device = device;
    emitOutput(session::OpenPort{device});
}

void DeviceSession::closePort()
{
    forgetStartRequests();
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

// ---- Requests ---------------------------------------------------------------------------------

bool DeviceSession::accepts(SessionRequest /*request*/) const
{
    // A check runs to its end: a bootloader entry or an update in the middle of it would restart
    // the device that the check promised to leave as it found it.
    if (m_flow == SessionFlow::Check && m_phase != SessionPhase::Idle)
        return false;
    // Every request that starts something needs a phase that takes one.
    return traits(m_phase).takesRequests;
}

bool DeviceSession::take(SessionRequest request)
{
    if (accepts(request))
        return true;
    ++m_refusedRequests;
    Q_ASSERT_X(false, "DeviceSession", "a request the phase cannot take");
    return false;
}

// ---- Detection --------------------------------------------------------------------------------

void DeviceSession::connect(const QString &device, Time /*now*/)
{
    if (!take(SessionRequest::Connect))
        return;
    // The user's click and the wizard's own connect meet here: the probe went out already and
    // the wait runs.
    if (m_flow == SessionFlow::User && m_phase == SessionPhase::Probing && device == m_device &&
        m_portOpen)
        return;
    m_flow = SessionFlow::User;
    enter(SessionPhase::Opening);
    openPort(device);
}

void DeviceSession::startScan(Time now)
{
    if (!take(SessionRequest::StartScan))
        return;
    m_flow = SessionFlow::User;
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
    case SessionPhase::Opening:
        if (!ok) {
            status(SessionStatus::OpenPortError, reason);
            if (m_flow == SessionFlow::Check)
                finishCheck(session::Checked::Found::NotOpened, reason);
            else if (m_flow == SessionFlow::Script)
                finish(Cause::PortNotOpened, reason);
            else
                enter(SessionPhase::Idle);
            return;
        }
        status(SessionStatus::PortOpened);
        probe();
        // The user's device counts as found once the wait is over, its answer not awaited; a
        // script waits for the answer.
        enter(SessionPhase::Probing,
              now + (m_flow == SessionFlow::User ? m_config.manualProbeWait
                                                 : m_config.probeAnswerTimeout));
        break;
    case SessionPhase::Scanning:
        // A port that does not open, or whose clear-to-send line is off, is passed over.
        if (ok && clearToSend)
            probe();
        break;
    case SessionPhase::Reopening:
        if (!ok) {
            // Still unplugged, or plugged in under another name: the next "Update device" tries
            // again.
            status(SessionStatus::Failed, reason);
            fail(Cause::PortNotOpened, reason, SessionPhase::PortLost);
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
    if (m_flow == SessionFlow::Check) {
        finishCheck(session::Checked::Found::Application);
        return;
    }
    status(SessionStatus::DeviceConnected);
    emitOutput(session::Detected{true});
    // A script's update goes on to the bootloader entry; the user enters it when ready.
    if (m_flow == SessionFlow::Script && m_phase == SessionPhase::Probing) {
        status(SessionStatus::WaitingBootloader);
        restartIntoBootloader(now);
        return;
    }
    enter(SessionPhase::Found);
}

void DeviceSession::updateDevice(const QString &device, Time /*now*/)
{
    if (!take(SessionRequest::UpdateDevice))
        return;
    m_flow = SessionFlow::Script;
    enter(SessionPhase::Opening);
    openPort(device);
}

void DeviceSession::checkDevice(const QString &device, Time /*now*/)
{
    if (!take(SessionRequest::Check))
        return;
    m_flow = SessionFlow::Check;
    m_probeAnswered = false;
    enter(SessionPhase::Opening);
    openPort(device);
}

// ---- Bootloader entry -------------------------------------------------------------------------

void DeviceSession::enterBootloader(Time now)
{
    if (!take(SessionRequest::EnterBootloader))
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

void DeviceSession::startWakeUp(Time firstTick, Time /*now*/)
{
    m_sender.reset();
    m_bootRetries = 0;
    enter(SessionPhase::Waking, firstTick);
    // From here on no reply is cut at the terminator.
    m_carry.clear();
}

void DeviceSession::wakeBootloader(Time now)
{
    const bool check = m_flow == SessionFlow::Check;
    if (m_bootRetries < (check ? m_config.checkWakeUps : m_config.maxBootRetries)) {
        ++m_bootRetries;
        write(QByteArray(wire::WakeUp));
        m_dueAt = now + m_config.tickPeriod;
        return;
    }
    if (check) {
        finishCheck(session::Checked::Found::NoAnswer);
        return;
    }
    status(SessionStatus::Aborted);
    // A script's update ends here.
    if (m_flow == SessionFlow::Script) {
        if (m_probeAnswered)
            finish(Cause::NoStartRequest, QString::fromLatin1(NoStartRequestReason));
        else
            finish(Cause::NoAnswer, QString::fromLatin1(NoAnswerReason));
        return;
    }
    // The port stays open: a start request that comes later still starts the transfer, and the
    // user can enter the bootloader again.
    enter(SessionPhase::Aborted);
}

// ---- Bytes from the device --------------------------------------------------------------------

void DeviceSession::received(QByteArrayView bytes, Time now)
{
    if (m_phase == SessionPhase::Finished || bytes.isEmpty())
        return;
    // While blocks go out, what the bootloader says answers them, by the sender's rule.
    if (isTransferring()) {
        m_lastByteAt = now;
        advanceTransfer(m_sender->onBytes(bytes, now), now);
        return;
    }
    takeBurst(bytes, now);
    if (traits(m_phase).framed)
        takeFramed(bytes, now);
}

void DeviceSession::takeFramed(QByteArrayView bytes, Time now)
{
    m_carry.append(bytes);
    while (const std::optional<QByteArray> reply = m_carry.next()) {
        takeReply(*reply, now);
        // From the bootloader entry on no reply is cut at the terminator.
        if (!traits(m_phase).framed) {
            m_carry.clear();
            return;
        }
    }
}

void DeviceSession::takeReply(const QByteArray &reply, Time now)
{
    if (reply.isEmpty())
        return;
    const ProbeReply probeReply = traits(m_phase).probeReply;
    if (reply == wire::ProbeReply &&
        (probeReply == ProbeReply::Counts ||
         (probeReply == ProbeReply::InScript && m_flow != SessionFlow::User)))
        deviceAnswered(now);
}

void DeviceSession::takeBurst(QByteArrayView bytes, Time now)
{
    const bool continues = m_lastByteAt && now - *m_lastByteAt < StartRequestQuiet;
    m_lastByteAt = now;
    if (traits(m_phase).startRequest == StartRequest::Ignored) {
        forgetStartRequests();
        return;
    }
    // What continues bytes that no burst followed (they came while a start request counted
    // nothing) is part of their noise.
    if (!continues)
        m_burstNoise = false;
    else if (!m_burstEndsAt)
        m_burstNoise = true;
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != wire::StartRequest; }))
        m_burstNoise = true;
    m_burstEndsAt = now + StartRequestQuiet;
}

void DeviceSession::endBurst(Time now)
{
    m_burstEndsAt.reset();
    const StartRequest rule = traits(m_phase).startRequest;
    if (m_burstNoise || rule == StartRequest::Ignored) {
        m_loneStartRequests = 0;
        return;
    }
    // A start request alone: a reply to the wake-up, or one of a bootloader's own in a row.
    ++m_loneStartRequests;
    if ((rule == StartRequest::AfterWakeUp && m_bootRetries > 0) ||
        m_loneStartRequests >= RepeatedStartRequests)
        startTransfer(now);
}

void DeviceSession::forgetStartRequests()
{
    m_burstEndsAt.reset();
    m_burstNoise = false;
    m_loneStartRequests = 0;
}

// ---- Transfer ---------------------------------------------------------------------------------

void DeviceSession::startTransfer(Time now)
{
    // A check only says that the bootloader asks: it takes nothing from the device.
    if (m_flow == SessionFlow::Check) {
        finishCheck(session::Checked::Found::Bootloader);
        return;
    }
    // Whatever wait ran (the manual wait, a scan tick, a wake-up) ends with the phase.
    enter(SessionPhase::Transferring);
    m_carry.clear();
    forgetStartRequests();
    status(SessionStatus::Updating);
    m_sender = std::make_unique<XmodemSender>(m_image, m_config.transfer);
    m_reportedProgress = -1;
    advanceTransfer(m_sender->start(now), now);
}

void DeviceSession::advanceTransfer(const QByteArray &bytes, Time now)
{
    if (!bytes.isEmpty() && m_sender->isRunning()) {
        if (m_sender->tries() > 1) {
            const bool eot = m_sender->sendingEot();
            emitOutput(session::Retry{eot ? 0 : m_sender->packetIndex(), m_sender->tries(),
                                      eot ? m_config.transfer.maxEotTries
                                          : m_config.transfer.maxBlockTries,
                                      retryCause(m_sender->retryCause())});
        }
        m_dueAt = now + std::chrono::milliseconds(m_sender->timeoutMs());
        // What arrived before the send answers nothing.
        emitOutput(session::ClearInput{});
    }
    write(bytes);
    if (m_sender->acknowledgedBlocks() != m_reportedProgress) {
        m_reportedProgress = m_sender->acknowledgedBlocks();
        emitOutput(session::Progress{m_reportedProgress, m_sender->blockCount()});
    }
    switch (m_sender->state()) {
    case XmodemSender::State::Succeeded:
        status(SessionStatus::Succeeded);
        if (m_flow == SessionFlow::Script) {
            finish(Cause::None, {});
        } else {
            emitOutput(outcome(Cause::None, {}));
            enter(SessionPhase::Updated);
        }
        break;
    case XmodemSender::State::Failed: {
        const Cause failure = causeOf(m_sender->failure());
        status(SessionStatus::Failed, m_sender->failureText());
        fail(failure, m_sender->failureText(),
             failure == Cause::Disconnected ? SessionPhase::PortLost
                                            : SessionPhase::TransferFailed);
        break;
    }
    case XmodemSender::State::Idle:
    case XmodemSender::State::Running:
        break;
    }
}

void DeviceSession::fail(Cause cause, const QString &reason, SessionPhase next)
{
    if (m_flow == SessionFlow::Script) {
        finish(cause, reason);
        return;
    }
    // The user's update goes on from `next`: "Update device" enters the bootloader again.
    emitOutput(outcome(cause, reason));
    enter(next);
}

void DeviceSession::finish(Cause cause, const QString &reason)
{
    // A script's update is over: the port goes, and the session takes nothing more. The port goes
    // first, so that whoever hears of the end may open the device again at once.
    const session::Finished end = outcome(cause, reason);
    enter(SessionPhase::Finished);
    closePort();
    emitOutput(end);
}

void DeviceSession::finishCheck(session::Checked::Found found, const QString &reason)
{
    enter(SessionPhase::Finished);
    closePort();
    emitOutput(session::Checked{found, reason});
}

session::Finished DeviceSession::outcome(Cause cause, const QString &reason) const
{
    session::Finished end{cause, reason};
    if (m_sender) {
        end.block = m_sender->packetIndex();
        end.acknowledged = m_sender->acknowledgedBlocks();
        end.total = m_sender->blockCount();
    } else {
        end.total = qint32(std::min<qsizetype>(m_image.size() / wire::BlockDataSize,
                                               std::numeric_limits<qint32>::max()));
    }
    return end;
}

// ---- Time and the port's fate -----------------------------------------------------------------

std::optional<DeviceSession::Time> DeviceSession::nextWake() const
{
    if (m_dueAt && m_burstEndsAt)
        return std::min(*m_dueAt, *m_burstEndsAt);
    return m_dueAt ? m_dueAt : m_burstEndsAt;
}

void DeviceSession::advance(Time now)
{
    for (std::optional<Time> due = nextWake(); due && *due <= now; due = nextWake()) {
        // At one moment the burst's end comes first: a start request it holds ends the phase's
        // wait with the phase.
        if (m_burstEndsAt && *m_burstEndsAt == *due)
            endBurst(now);
        else
            phaseDue(now);
    }
}

void DeviceSession::phaseDue(Time now)
{
    switch (m_phase) {
    case SessionPhase::Probing:
        if (m_flow == SessionFlow::User) {
            enter(SessionPhase::Found);
            emitOutput(session::Detected{false});
            break;
        }
        // A device whose last update broke off may still sit in its bootloader, which does not
        // know the probe: wake it without a restart command.
        if (m_flow == SessionFlow::Script)
            status(SessionStatus::WaitingBootloader);
        startWakeUp(now, now);
        break;
    case SessionPhase::Scanning:
        scanNextPort(now);
        break;
    case SessionPhase::Waking:
        // A start request may be arriving: no wake-up goes out across it.
        if (m_burstEndsAt && !m_burstNoise) {
            m_dueAt = m_burstEndsAt;
            break;
        }
        wakeBootloader(now);
        break;
    case SessionPhase::Transferring:
        m_dueAt.reset();
        advanceTransfer(m_sender->onTimeout(now), now);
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
    forgetStartRequests();
    const QString reason = QString::fromLatin1(XmodemSender::DisconnectedText);
    switch (m_phase) {
    case SessionPhase::Transferring:
        m_sender->onDisconnected();
        advanceTransfer({}, now);
        break;
    case SessionPhase::Probing:
        // The user's device counts as found all the same; the next bootloader entry opens the
        // port again.
        if (m_flow == SessionFlow::User)
            break;
        [[fallthrough]];
    case SessionPhase::Waking:
        // A wait for the device cannot go on.
        if (m_flow == SessionFlow::Check) {
            finishCheck(session::Checked::Found::Lost, reason);
            break;
        }
        status(SessionStatus::Failed, reason);
        fail(Cause::Disconnected, reason, SessionPhase::PortLost);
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
    if (m_flow == SessionFlow::Check) {
        enter(SessionPhase::Finished);
        closePort();
        if (reportInterrupted)
            emitOutput(session::Checked{session::Checked::Found::Interrupted, {}});
        return;
    }
    if (isTransferring())
        write(CancelTransfer);
    const bool interrupted = reportInterrupted && m_phase != SessionPhase::Updated;
    const session::Finished end =
        outcome(Cause::Interrupted, QString::fromLatin1(InterruptedReason));
    enter(SessionPhase::Finished);
    // The port goes before the end is told, as in finish().
    closePort();
    if (interrupted)
        emitOutput(end);
}

} // namespace vostrel
