#include "serial/portdrain.h"

#include "serial/serialplatform.h"

#include <QCoreApplication>
#include <QHash>
#include <QSerialPort>

namespace vostrel {

namespace {
// The drains running now, by device key; all on the GUI thread.
QHash<QString, PortDrain *> &running()
{
    static QHash<QString, PortDrain *> drains;
    return drains;
}
} // namespace

void PortDrain::start(QSerialPort *port, const QString &deviceKey, int timeoutMs)
{
    auto *drain = new PortDrain(port, deviceKey, timeoutMs);
    drain->poll();
}

QSerialPort *PortDrain::takeOver(const QString &deviceKey)
{
    PortDrain *drain = running().take(deviceKey);
    if (!drain)
        return nullptr;
    if (!drain->m_port->isOpen() || serialplatform::hungUp(*drain->m_port)) {
        // The device went away while it drained and what has the name now is another one (an
        // adapter plugged in again, a new pseudo-terminal): it is opened afresh.
        drain->release(true);
        delete drain;
        return nullptr;
    }
    QSerialPort *port = drain->m_port;
    port->disconnect(drain);
    port->setParent(nullptr);
    drain->m_port = nullptr;
    delete drain;
    return port;
}

bool PortDrain::draining(const QString &deviceKey)
{
    return running().contains(deviceKey);
}

PortDrain::PortDrain(QSerialPort *port, const QString &deviceKey, int timeoutMs)
    // Owned by the application, so a drain still running when the program ends releases the
    // device then.
    : QObject(QCoreApplication::instance()), m_port(port), m_deviceKey(deviceKey),
      m_deadline(timeoutMs, Qt::PreciseTimer)
{
    m_port->setParent(this);
    // A new open of the device takes its draining port over, so two drains of one device mean
    // the device was opened under another name for it; the older one gives way.
    if (PortDrain *earlier = running().value(m_deviceKey)) {
        earlier->release(true);
        earlier->deleteLater();
    }
    running().insert(m_deviceKey, this);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(PollMs);
    connect(&m_timer, &QTimer::timeout, this, &PortDrain::poll);
}

PortDrain::~PortDrain()
{
    // Only when the application ends before the drain did: with no event loop left, what the
    // port still buffers is handed to the driver, which sends it as the device is released.
    if (m_port) {
        if (m_port->isOpen())
            m_port->flush();
        release(m_deadline.hasExpired());
    }
}

void PortDrain::poll()
{
    if (!m_port)
        return;
    const bool empty =
        m_port->bytesToWrite() == 0 && serialplatform::driverOutputQueued(*m_port) == 0;
    if (empty || m_deadline.hasExpired() || !m_port->isOpen() || serialplatform::hungUp(*m_port)) {
        release(!empty);
        deleteLater();
        return;
    }
    // Qt's own write notification moves the port's buffer to the driver meanwhile.
    if (!m_timer.isActive())
        m_timer.start();
}

void PortDrain::release(bool discardOutput)
{
    m_timer.stop();
    if (running().value(m_deviceKey) == this)
        running().remove(m_deviceKey);
    if (!m_port)
        return;
    if (m_port->isOpen()) {
        // An unplugged adapter or a stopped line may never drain: what is left is dropped, so
        // closing never waits on the driver.
        if (discardOutput)
            m_port->clear(QSerialPort::Output);
        m_port->setRequestToSend(false);
        m_port->setDataTerminalReady(false);
        m_port->close();
    }
    delete m_port;
    m_port = nullptr;
}

} // namespace vostrel
