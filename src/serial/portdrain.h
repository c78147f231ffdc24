// Finishes closing a serial port without blocking the event loop: takes the port once the program
// has let go of it, lets what was written leave, then drops RTS and DTR and releases the device.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QSerialPort;

namespace vostrel {

class PortDrain : public QObject
{
    Q_OBJECT

public:
    // How often the driver's queue is looked at while it drains.
    static constexpr int PollMs = 2;

    // Starts draining port (taking ownership) for at most timeoutMs; the device is released when
    // the bytes queued in the port and in the driver have left, or when the time has passed.
    // Nothing waits: the drain runs on the event loop and deletes itself when done. Devices are
    // known by their key (TSerialLayer::deviceKey), whatever name opened them.
    static void start(QSerialPort *port, const QString &deviceKey, int timeoutMs);

    // The port still draining the device, handed back to a new open of the same device (ownership
    // passes to the caller), or nullptr. The bytes still queued keep going out in order.
    static QSerialPort *takeOver(const QString &deviceKey);

    // Whether a drain of the device is still running.
    static bool draining(const QString &deviceKey);

    ~PortDrain() override;

private:
    PortDrain(QSerialPort *port, const QString &deviceKey, int timeoutMs);
    void poll();
    void release(bool discardOutput);

    QSerialPort *m_port;
    QString m_deviceKey;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
};

} // namespace vostrel
