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

DeviceSession::DeviceSession(DeviceSessionConfig config) : m_config(std::move(config)) {}

DeviceSession::~DeviceSession() = default;

// ---- Outputs ----------------------------------------------------------------------------------

void DeviceSession::status(SessionStatus status, const QString &reason)
{
    emitOutput(session::Status{status, reason});
}

void DeviceSession::openPort(const QString &device, OpenPurpose purpose)
{
    m_openPurpose = purpose;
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

std::optional<DeviceSession::Time> DeviceSession::nextWake() const
{
    std::optional<Time> wake;
    for (const auto &at : {m_manualWaitAt, m_scanTickAt, m_bootTickAt, m_probeTimeoutAt,
                           m_answerAt}) {
        if (at && (!wake || *at < *wake))
            wake = at;
    }
    return wake;
}

// ---- Detection --------------------------------------------------------------------------------

void DeviceSession::connect(const QString &device, Time /*now*/)
{
    // Nothing is written into a running transfer: a probe there would corrupt the blocks.
    if (m_finished || isTransferring())
        return;
    m_detecting = true;
    openPort(device, OpenPurpose::Connect);
}

void DeviceSession::startScan(const QStringList &ports, Time now)
{
    if (m_finished || isTransferring())
        return;
    m_detecting = true;
    m_ports = ports;
    m_scanTickAt = now + m_config.tickPeriod;
}

void DeviceSession::stopScan()
{
    // A port that the last tick opened stays open.
    m_scanTickAt.reset();
}

void DeviceSession::opened(bool ok, bool clearToSend, const QString &reason, Time now)
{
    const OpenPurpose purpose = std::exchange(m_openPurpose, OpenPurpose::None);
    if (ok) {
        m_portOpen = true;
        m_portLost = false;
    }
    switch (purpose) {
    case OpenPurpose::None:
        break;
    case OpenPurpose::Connect:
        if (!ok) {
            status(SessionStatus::OpenPortError, reason);
            return;
        }
        status(SessionStatus::PortOpened);
        probe();
        // The device counts as found once the wait is over; its answer is not awaited.
        m_detecting = false;
        m_manualWaitAt = now + m_config.manualProbeWait;
        break;
    case OpenPurpose::Scan:
        // A port that does not open, or whose clear-to-send line is off, is passed over.
        if (ok && clearToSend)
            probe();
        break;
    case OpenPurpose::Update:
        if (!ok) {
            status(SessionStatus::OpenPortError, reason);
            finish(false, reason);
            return;
        }
        status(SessionStatus::PortOpened);
        probe();
        m_probeTimeoutAt = now + m_config.probeAnswerTimeout;
        break;
    }
}

void DeviceSession::Timer_ConnexionTimer(Time now)
{
    if (m_portIndex > 0)
        closePort();
    if (m_portIndex < m_ports.size()) {
        openPort(m_ports.at(m_portIndex), OpenPurpose::Scan);
        ++m_portIndex;
        m_scanTickAt = now + m_config.tickPeriod;
        return;
    }
    // The pass is over. The next one goes over the refreshed list from its first port.
    m_scanTickAt.reset();
    emitOutput(session::RefreshPorts{});
    m_portIndex = 0;
    ++m_scanCycles;
    if (m_scanCycles < m_config.maxScanCycles)
        m_scanTickAt = now + m_config.tickPeriod;
    else
        emitOutput(session::ScanEnded{});
}

void DeviceSession::manualWaitOver()
{
    m_manualWaitAt.reset();
    emitOutput(session::Detected{false});
}

void DeviceSession::deviceAnswered()
{
    m_detecting = false;
    m_scanTickAt.reset();
    m_probeTimeoutAt.reset();
    m_probeAnswered = true;
    status(SessionStatus::DeviceConnected);
    emitOutput(session::Detected{true});
}

void DeviceSession::updateDevice(const QString &device, Time /*now*/)
{
    if (m_finished || isTransferring())
        return;
    m_automatic = true;
    m_detecting = true;
    openPort(device, OpenPurpose::Update);
}

void DeviceSession::probeUnanswered(Time now)
{
    // A device whose last update broke off may still sit in its bootloader, which does not
    // know the probe: wake it without a restart command.
    m_probeTimeoutAt.reset();
    m_detecting = false;
    m_framed = false;
    status(SessionStatus::WaitingBootloader);
    m_sender.reset();
    startWakeUp(now);
    takeRaw(std::exchange(m_carry, {}), now);
}

// ---- Bootloader entry -------------------------------------------------------------------------

void DeviceSession::enterBootloader(Time now)
{
    if (m_finished || isTransferring())
        return;
    m_detecting = false;
    m_manualWaitAt.reset();
    status(SessionStatus::WaitingBootloader);
    if (m_portLost) {
        // The adapter went away after the device was found: nothing can reach the bootloader.
        const QString reason = QString::fromLatin1(XmodemSender::DisconnectedText);
        status(SessionStatus::Failed, reason);
        finish(false, reason);
        return;
    }
    write(QByteArray(wire::RestartCommand));
    write(QByteArray(wire::RestartConfirm));
    m_sender.reset();
    startWakeUp(now + m_config.bootSettle + m_config.tickPeriod);
    // From here on every byte counts by itself; what waited for a terminator is looked at now.
    m_framed = false;
    takeRaw(std::exchange(m_carry, {}), now);
}

void DeviceSession::startWakeUp(Time firstTick)
{
    m_bootRetries = 0;
    m_bootTickAt = firstTick;
}

void DeviceSession::Timer_BootTimer(Time now)
{
    if (m_bootRetries < m_config.maxBootRetries) {
        ++m_bootRetries;
        write(QByteArray(wire::WakeUp));
        m_bootTickAt = now + m_config.tickPeriod;
        return;
    }
    m_bootTickAt.reset();
    status(SessionStatus::Aborted);
    // The port stays open: a start request that comes later still starts the transfer, and the
    // user can enter the bootloader again. A script's update ends here.
    if (m_automatic)
        finish(false, QString::fromLatin1(m_probeAnswered ? NoStartRequestReason : NoAnswerReason));
}

// ---- Bytes from the device --------------------------------------------------------------------

void DeviceSession::received(QByteArrayView bytes, Time now)
{
    if (m_finished || bytes.isEmpty())
        return;
    // While blocks go out, everything the bootloader says is its answer to them.
    if (isTransferring()) {
        advanceTransfer(m_sender->onBytes(bytes), now);
        return;
    }
    if (m_framed)
        takeFramed(bytes, now);
    else
        takeRaw(bytes, now);
}

void DeviceSession::takeFramed(QByteArrayView bytes, Time now)
{
    const char terminator = wire::ReplyTerminator[0];
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf(terminator);
        const QByteArrayView part = end < 0 ? bytes : bytes.first(end);
        m_carry.append(part.first(std::min(part.size(), MaxReplyBytes - m_carry.size())));
        if (end < 0)
            return;
        bytes = bytes.sliced(end + 1);
        const QByteArray reply = std::exchange(m_carry, {});
        takeReply(reply, now);
        // The start request's read ends there: what came with it was sent before the
        // bootloader saw block 1.
        if (isTransferring() || m_finished)
            return;
        if (!m_framed) {
            takeRaw(bytes, now);
            return;
        }
    }
}

void DeviceSession::takeReply(const QByteArray &reply, Time now)
{
    if (reply.isEmpty())
        return;
    if (reply == wire::ProbeReply && m_detecting) {
        deviceAnswered();
        if (m_automatic)
            enterBootloader(now);
    }
    if (reply.front() == wire::StartRequest && !m_updated)
        SendFirmware(now);
}

void DeviceSession::takeRaw(QByteArrayView bytes, Time now)
{
    // One start request is enough, wherever the driver cut the bytes; the rest of the read was
    // sent before the bootloader saw block 1.
    if (!m_updated && bytes.contains(wire::StartRequest))
        SendFirmware(now);
}

// ---- Transfer ---------------------------------------------------------------------------------

void DeviceSession::SendFirmware(Time now)
{
    m_bootTickAt.reset();
    // The scan would close the port under the transfer.
    m_scanTickAt.reset();
    m_probeTimeoutAt.reset();
    status(SessionStatus::Updating);
    m_sender = std::make_unique<XmodemSender>(m_image, m_config.transfer);
    m_reportedProgress = -1;
    advanceTransfer(m_sender->start(), now);
}

void DeviceSession::advanceTransfer(const QByteArray &bytes, Time now)
{
    write(bytes);
    if (!bytes.isEmpty() && m_sender->isRunning())
        m_answerAt = now + std::chrono::milliseconds(m_sender->timeoutMs());
    if (m_sender->acknowledgedBlocks() != m_reportedProgress) {
        m_reportedProgress = m_sender->acknowledgedBlocks();
        emitOutput(session::Progress{m_reportedProgress, m_sender->blockCount()});
    }
    switch (m_sender->state()) {
    case XmodemSender::State::Succeeded:
        m_answerAt.reset();
        m_updated = true;
        status(SessionStatus::Succeeded);
        finish(true, {});
        break;
    case XmodemSender::State::Failed:
        m_answerAt.reset();
        status(SessionStatus::Failed, m_sender->failureText());
        finish(false, m_sender->failureText());
        break;
    case XmodemSender::State::Idle:
    case XmodemSender::State::Running:
        break;
    }
}

void DeviceSession::finish(bool succeeded, const QString &reason)
{
    emitOutput(session::Finished{succeeded, reason});
    if (!m_automatic)
        return;
    // A script's update is over: the port goes, and the session takes nothing more.
    m_finished = true;
    m_manualWaitAt.reset();
    m_scanTickAt.reset();
    m_bootTickAt.reset();
    m_probeTimeoutAt.reset();
    m_answerAt.reset();
    closePort();
}

// ---- Time and the port's fate -----------------------------------------------------------------

void DeviceSession::advance(Time now)
{
    for (;;) {
        std::optional<Time> *due = nullptr;
        for (auto *at : {&m_manualWaitAt, &m_scanTickAt, &m_bootTickAt, &m_probeTimeoutAt,
                         &m_answerAt}) {
            if (*at && **at <= now && (!due || **at < **due))
                due = at;
        }
        if (!due)
            return;
        if (due == &m_manualWaitAt) {
            manualWaitOver();
        } else if (due == &m_scanTickAt) {
            Timer_ConnexionTimer(now);
        } else if (due == &m_bootTickAt) {
            Timer_BootTimer(now);
        } else if (due == &m_probeTimeoutAt) {
            probeUnanswered(now);
        } else {
            m_answerAt.reset();
            advanceTransfer(m_sender->onTimeout(), now);
        }
    }
}

void DeviceSession::portLost(Time now)
{
    m_portOpen = false;
    m_portLost = true;
    m_carry.clear();
    if (m_finished)
        return;
    if (isTransferring()) {
        m_sender->onDisconnected();
        advanceTransfer({}, now);
        return;
    }
    // The scan passes over a port that goes away; a wait for the device cannot go on.
    if (m_bootTickAt || (m_automatic && m_probeTimeoutAt)) {
        m_bootTickAt.reset();
        m_probeTimeoutAt.reset();
        const QString reason = QString::fromLatin1(XmodemSender::DisconnectedText);
        status(SessionStatus::Failed, reason);
        finish(false, reason);
    }
}

void DeviceSession::cancel(Time /*now*/)
{
    if (m_finished)
        return;
    if (isTransferring())
        write(CancelTransfer);
    // Whatever ran ends here, and the port is closed.
    m_automatic = true;
    finish(false, QString::fromLatin1(InterruptedReason));
}

} // namespace vostrel
