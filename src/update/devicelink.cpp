#include "update/devicelink.h"

#include "serial/portopenfailure.h"
#include "update/linetrace.h"

#include <exception>
#include <utility>

namespace vostrel {

namespace {
template <class... Handlers> struct Overloaded : Handlers...
{
    using Handlers::operator()...;
};
// clang 14 does not deduce an aggregate's template arguments by itself.
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;
// The line as the trace records it.
constexpr char TraceLineSettings[] = "8N1";
constexpr char TraceFlowControl[] = "none";
constexpr int TraceBaud = 115200;

const char *retryCauseName(session::Retry::Cause cause)
{
    switch (cause) {
    case session::Retry::Cause::NoAnswer:
        return "no-answer";
    case session::Retry::Cause::Rejected:
        return "rejected";
    case session::Retry::Cause::LineNoise:
        return "line-noise";
    }
    return "";
}

} // namespace

DeviceLink::DeviceLink(const DeviceSessionConfig &config, QObject *parent)
    : QObject(parent), m_session(config)
{
    m_port.setParent(this);
    m_port.setBaudRate(br115200);
    m_port.setDataBits(db8bits);
    m_port.setParity(pNone);
    m_port.setStopBits(sbOne);
    m_port.setFlowControl(fcNone);
    // The session cuts the device's replies itself, so every byte is handed out as it comes.
    m_port.setEndString({});
    m_port.setOnRxData([this](QObject *sender) { SerialPortRxData(sender); });
    m_port.setOnError([this](QObject *, const QString &reason) { SerialPortError(reason); });
    // Waits never end early: the session is only woken at or after the time it asked for.
    connect(&m_timer, &WakeTimer::due, this, &DeviceLink::sessionDue);
}

DeviceLink::~DeviceLink() = default;

void DeviceLink::setPortList(PortList *ports)
{
    if (m_ports)
        disconnect(m_ports, nullptr, this, nullptr);
    m_ports = ports;
    if (!ports)
        return;
    m_session.setPorts(ports->names());
    connect(ports, &PortList::changed, this, [this] { m_session.setPorts(m_ports->names()); });
}

bool DeviceLink::request(SessionRequest request, const std::function<void()> &ask)
{
    if (!m_session.accepts(request)) {
        ++m_refusedRequests;
        return false;
    }
    ask();
    pump();
    return true;
}

void DeviceLink::choose(const DevicePort &device)
{
    m_chosen = device;
    m_chosenLost = false;
}

bool DeviceLink::connectPort(const DevicePort &device)
{
    return request(SessionRequest::Connect, [&] {
        choose(device);
        m_session.connect(device.given(), WakeTimer::now());
    });
}

bool DeviceLink::startScan()
{
    return request(SessionRequest::StartScan, [&] { m_session.startScan(WakeTimer::now()); });
}

void DeviceLink::stopScan()
{
    m_session.stopScan();
    pump();
}

bool DeviceLink::enterBootloader()
{
    return request(SessionRequest::EnterBootloader,
                   [&] { m_session.enterBootloader(WakeTimer::now()); });
}

bool DeviceLink::updateDevice(const DevicePort &device)
{
    return request(SessionRequest::UpdateDevice, [&] {
        choose(device);
        m_session.updateDevice(device.given(), WakeTimer::now());
    });
}

bool DeviceLink::checkDevice(const DevicePort &device)
{
    return request(SessionRequest::Check, [&] {
        choose(device);
        m_session.checkDevice(device.given(), WakeTimer::now());
    });
}

void DeviceLink::cancel()
{
    m_session.cancel(WakeTimer::now());
    pump();
}

void DeviceLink::close()
{
    m_session.close(WakeTimer::now());
    pump();
}

QByteArray DeviceLink::readPort(bool dropped)
{
    const QByteArray data = m_port.ReadData();
    if (m_trace)
        m_trace->read(m_tracePort, data, dropped);
    return data;
}

void DeviceLink::SerialPortRxData(QObject * /*sender*/)
{
    const QByteArray data = readPort();
    if (data.isEmpty())
        return;
    m_session.received(data, WakeTimer::now());
    pump();
}

void DeviceLink::sessionDue()
{
    // What the port took in before the wait ended comes first: an answer just before the
    // timeout is the block's answer, however late the timer and the read are run.
    if (m_port.Active()) {
        const QByteArray data = readPort();
        if (!data.isEmpty()) {
            m_session.received(data, WakeTimer::now());
            pump();
        }
    }
    m_session.advance(WakeTimer::now());
    pump();
}

void DeviceLink::SerialPortError(const QString &reason)
{
    if (m_trace)
        m_trace->event(m_tracePort,
                       m_port.Active() ? LineTrace::EventLineError : LineTrace::EventLost,
                       {{"reason", reason}});
    // The port has closed itself: the adapter was unplugged.
    m_chosenLost = true;
    m_session.portLost(WakeTimer::now());
    pump();
}

DevicePort DeviceLink::deviceFor(const QString &name)
{
    if (name != m_chosen.given())
        return DevicePort::resolve(name); // a port of the list, as the scan reaches it
    // Opened again after the adapter was plugged back: its name may lead to a new device file.
    if (std::exchange(m_chosenLost, false))
        m_chosen = DevicePort::resolve(name);
    return m_chosen;
}

void DeviceLink::pump()
{
    // Handlers of the signals may run an event loop (a message box); outputs that a nested pump
    // takes meanwhile are carried out there, in order.
    while (m_session.hasOutput()) {
        const SessionOutput output = m_session.takeOutput();
        if (m_trace)
            traceOutput(output);
        perform(output);
    }
    if (m_trace && m_session.phase() != m_tracedPhase) {
        m_tracedPhase = m_session.phase();
        m_trace->event(m_tracePort, LineTrace::EventPhase,
                       {{"phase", QLatin1String(DeviceSession::phaseName(m_tracedPhase))}});
    }
    // The line is served: what happened on it goes to the trace now.
    if (m_trace)
        m_trace->flush();
    m_timer.wakeAt(m_session.nextWake());
}

bool DeviceLink::portHeldByAnother() const
{
    return m_port.SerialLayer()->heldByAnother();
}

QPair<QString, QString> DeviceLink::adapterOf(const QString &name) const
{
    if (name == m_chosen.given() && !(m_adapter.first.isEmpty() && m_adapter.second.isEmpty()))
        return m_adapter;
    if (m_ports) {
        const std::string wanted = name.toStdString();
        for (const PortEntry &entry : m_ports->entries())
            if (entry.name == wanted)
                return {QString::fromStdString(entry.serial),
                        QString::fromStdString(entry.location)};
    }
    return {};
}

void DeviceLink::traceOpened(const QString &name, bool ok, const QString &reason)
{
    if (!ok) {
        m_trace->event(name, LineTrace::EventOpenFailed, {{"reason", reason}});
        return;
    }
    const auto [serial, location] = adapterOf(name);
    m_trace->event(name, LineTrace::EventOpened,
                   {{"device", m_opened.file()},
                    {"baud", TraceBaud},
                    {"line", QLatin1String(TraceLineSettings)},
                    {"flow", QLatin1String(TraceFlowControl)},
                    {"serial", serial},
                    {"location", location}});
}

void DeviceLink::traceOutput(const SessionOutput &output)
{
    // Bytes and the opening are traced where they happen (perform); here what the session says.
    if (const auto *retry = std::get_if<session::Retry>(&output)) {
        m_trace->event(m_tracePort, LineTrace::EventRetry,
                       {{"block", retry->block},
                        {"try", retry->attempt},
                        {"of", retry->maxTries},
                        {"cause", QLatin1String(retryCauseName(retry->cause))}});
    } else if (const auto *finished = std::get_if<session::Finished>(&output)) {
        m_trace->event(m_tracePort, LineTrace::EventFinished,
                       {{"updated", finished->succeeded()},
                        {"reason", finished->reason},
                        {"acknowledged", finished->acknowledged},
                        {"total", finished->total}});
    } else if (const auto *checked = std::get_if<session::Checked>(&output)) {
        m_trace->event(m_tracePort, LineTrace::EventChecked,
                       {{"found", QLatin1String(DeviceSession::foundName(checked->found))},
                        {"reason", checked->reason}});
    } else if (std::holds_alternative<session::ClosePort>(output) && m_port.Active()) {
        m_trace->event(m_tracePort, LineTrace::EventClosed);
    }
}

void DeviceLink::perform(const SessionOutput &output)
{
    std::visit(
        Overloaded{
            [this](const session::OpenPort &open) {
                m_port.setDevicePort(deviceFor(open.device));
                QString reason;
                try {
                    m_port.Open();
                    m_opened = m_port.SerialLayer()->device();
                } catch (const std::exception &error) {
                    // Whether the device is gone, forbidden or busy, so the user knows what to do.
                    reason = m_port.SerialLayer()->openFailure();
                    if (reason.isEmpty())
                        reason = QString::fromUtf8(error.what());
                }
                const bool ok = reason.isEmpty() && m_port.Active();
                m_tracePort = open.device;
                if (m_trace)
                    traceOpened(open.device, ok, reason);
                const bool clearToSend =
                    ok && (m_clearToSend ? m_clearToSend(open.device) : m_port.ClearToSend());
                m_session.opened(ok, clearToSend, reason, WakeTimer::now());
            },
            [this](const session::ClosePort &) { m_port.Close(); },
            [this](const session::ClearInput &) {
                // What the port holds and has not handed out came before the next write.
                if (m_port.Active())
                    readPort(true);
            },
            [this](const session::Write &write) {
                if (m_trace)
                    m_trace->written(m_tracePort, write.bytes);
                m_port.WriteBuffer(write.bytes.constData(), qint32(write.bytes.size()));
            },
            [this](const session::RefreshPorts &) {
                if (!m_ports)
                    return;
                try {
                    // The list hands its names to the session as it changes.
                    m_ports->refresh();
                } catch (const std::exception &) {
                    // The ports read before the unreadable one are scanned; the list reports
                    // the error where it is shown.
                }
            },
            [this](const session::Status &status) {
                emit statusChanged(status.status, status.reason);
            },
            [this](const session::Progress &progress) {
                emit progressChanged(progress.done, progress.total);
            },
            [this](const session::Retry &retry) { emit retrying(retry); },
            [this](const session::Detected &detected) { emit deviceDetected(detected.answered); },
            [this](const session::ScanEnded &) { emit scanEnded(); },
            [this](const session::Finished &finished) {
                session::Finished outcome = finished;
                // Another program that reads the line takes the device's answers: say so.
                if (outcome.cause == session::Finished::Cause::NoAnswer ||
                    outcome.cause == session::Finished::Cause::NoStartRequest ||
                    outcome.cause == session::Finished::Cause::BlockNoAnswer)
                    outcome.reason += PortOpenFailure::sharedWith(m_port.SerialLayer()->device());
                emit this->finished(outcome);
            },
            [this](const session::Checked &checked) { emit this->checked(checked); },
        },
        output);
}

} // namespace vostrel
