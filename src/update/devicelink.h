// DeviceLink: the one Qt driver of a DeviceSession. It binds the session to a serial port and one
// timer: it opens, writes and closes the port as the session asks, hands it every byte that
// arrives and the time, wakes it when it asked to be woken, and passes its events on as signals.
// The window and the command-line updater both drive their devices through it.
#pragma once

#include "serial/serialport.h"
#include "update/devicesession.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace vostrel {

class DeviceLink : public QObject
{
    Q_OBJECT

public:
    // The port's settings: 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
    explicit DeviceLink(const DeviceSessionConfig &config = {}, QObject *parent = nullptr);
    ~DeviceLink() override;

    // The serial port (its settings, its state); the session decides what happens on it.
    TSerialPort &port() { return m_port; }
    bool isPortOpen() const { return m_port.Active(); }
    const DeviceSession &session() const { return m_session; }

    void setImage(const QByteArray &image) { m_session.setImage(image); }
    // Fills the port list anew for the scan's next pass and returns its entries.
    void setPortLister(std::function<QStringList()> lister) { m_portLister = std::move(lister); }
    // Whether the scan may probe a port it has just opened; by default the port's clear-to-send
    // line. Pseudo-terminals have no modem lines, so tests on them answer here.
    void setClearToSendCheck(std::function<bool(const QString &device)> check)
    {
        m_clearToSend = std::move(check);
    }

    // What the user or a script asks for (see DeviceSession).
    void connectPort(const QString &device);
    void startScan(const QStringList &ports);
    void stopScan();
    void enterBootloader();
    void updateDevice(const QString &device);
    void cancel();

    // The time on the clock the session runs on.
    static DeviceSession::Time now();

signals:
    void statusChanged(vostrel::SessionStatus status, const QString &reason);
    void progressChanged(int done, int total);
    void deviceDetected(bool answered);
    void scanEnded();
    void finished(bool succeeded, const QString &reason);

private:
    // The port's data handler: every byte that arrived goes to the session.
    void SerialPortRxData(QObject *sender);
    void SerialPortError(const QString &reason);
    // Carries out what the session asks for and rearms the timer.
    void pump();
    void perform(const SessionOutput &output);

    TSerialPort m_port;
    DeviceSession m_session;
    QTimer m_timer;
    std::function<QStringList()> m_portLister;
    std::function<bool(const QString &device)> m_clearToSend;
};

} // namespace vostrel
