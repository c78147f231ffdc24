/*
 * Checks all given ports side by side and writes one line or JSON object for each as its result
 * comes in. Each port has its own DeviceLink, whose checked signal leads to report(); that stores
 * the result, prints it and counts m_pending down. The report that brings the count to zero
 * schedules finished, so start() has to run under an event loop.
 */
#include "flash/checkrun.h"

#include "update/devicelink.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vostrel {

CheckRun::CheckRun(const QList<Adapter> &ports, bool json, QIODevice &out, LineTrace *trace,
                   const DeviceSessionConfig &config, QObject *parent)
    : QObject(parent), m_json(json), m_out(out)
{
    for (const Adapter &adapter : ports) {
        auto port = std::make_shared<Port>();
        port->adapter = adapter;
        port->link = std::make_unique<DeviceLink>(config);
        port->link->setTrace(trace);
        port->link->setAdapter(adapter.serial, adapter.location);
        // The lambda keeps a plain pointer. It stays valid because the Port lives on the heap,
        // held by m_ports, and owns the link that sends the signal.
        Port *raw = port.get();
        connect(port->link.get(), &DeviceLink::checked, this,
                [this, raw](const session::Checked &checked) { report(*raw, checked); });
        m_ports.append(port);
    }
}

CheckRun::~CheckRun() = default;

void CheckRun::start()
{
    m_clock.start();
    // Set before the first check begins, so that a result arriving during the loop counts down
    // from the full number.
    m_pending = int(m_ports.size());
    for (const auto &port : std::as_const(m_ports))
        port->link->checkDevice(port->adapter.port);
    // Without ports no report will come to end the run. The timer lets start() return before
    // finished is emitted.
    if (m_pending == 0)
        QTimer::singleShot(0, this, &CheckRun::finished);
}

// Ports with a result are left alone. finished is not emitted here: m_pending still has to reach
// zero through the reports.
void CheckRun::interrupt()
{
    m_interrupted = true;
    for (const auto &port : std::as_const(m_ports))
        if (!port->result)
            port->link->cancel();
}

bool CheckRun::allAnswered() const
{
    // A port without a result yet makes this false; an empty list gives true.
    return std::all_of(m_ports.begin(), m_ports.end(),
                       [](const auto &port) { return port->result && port->result->answered(); });
}

QString CheckRun::foundText(const session::Checked &checked)
{
    switch (checked.found) {
    case session::Checked::Found::Application:
        return QLatin1String(ApplicationText);
    case session::Checked::Found::Bootloader:
        return QLatin1String(BootloaderText);
    case session::Checked::Found::NoAnswer:
        return QLatin1String(NoAnswerText);
    case session::Checked::Found::NotOpened:
        return QString::fromLatin1(NotOpenedText).arg(checked.reason);
    case session::Checked::Found::Lost:
        return QLatin1String(LostText);
    case session::Checked::Found::Interrupted:
        return QLatin1String(InterruptedText);
    }
    return {};
}

void CheckRun::report(Port &port, const session::Checked &checked)
{
    // The first result stands. Counting a port twice would end the run while another is still
    // being checked.
    if (port.result)
        return;
    port.result = checked;
    const Adapter &adapter = port.adapter;
    const QString text = foundText(checked);
    if (m_json) {
        // The time is in seconds since start(): 1234 ms is written as 1.234.
        const QJsonObject object{
            {QStringLiteral("port"), adapter.port.given()},
            {QStringLiteral("serial"), adapter.serial},
            {QStringLiteral("location"), adapter.location},
            {QStringLiteral("event"), QLatin1String(eventName(ReportEvent::Checked))},
            {QStringLiteral("time"), std::round(double(m_clock.elapsed())) / 1000.0},
            {QStringLiteral("found"), QLatin1String(DeviceSession::foundName(checked.found))},
            {QStringLiteral("answered"), checked.answered()},
            {QStringLiteral("text"), text},
            {QStringLiteral("reason"), checked.reason},
        };
        m_out.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    } else {
        QStringList identity;
        if (!adapter.serial.isEmpty())
            identity << QString::fromLatin1(SerialText).arg(adapter.serial);
        if (!adapter.location.isEmpty())
            identity << QString::fromLatin1(LocationText).arg(adapter.location);
        QString line = adapter.port.given() + QStringLiteral(": ") + text;
        // Serial A1 and location 1-2 give " (serial A1, location 1-2)"; an empty one is left out,
        // and with both empty there are no brackets.
        if (!identity.isEmpty())
            line += QStringLiteral(" (") + identity.join(QStringLiteral(", ")) + u')';
        m_out.write((line + u'\n').toLocal8Bit());
    }
    // Deferred because this runs inside a link's signal: a slot that deletes the run on finished
    // would otherwise destroy the link while it is still emitting.
    if (--m_pending == 0)
        QTimer::singleShot(0, this, &CheckRun::finished);
}

} // namespace vostrel
