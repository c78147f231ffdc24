// DeviceLink: the one Qt driver of a DeviceSession. It binds the session to a serial port and one
// wake timer: it opens, writes and closes the port as the session asks, hands it every byte that
// arrives and the time, wakes it when it asked to be woken, and passes its events on as signals.
// The window and the command-line updater both drive their devices through it, and it writes the
// line's trace (LineTrace) when given one: every byte as it was written or read, and the line's
// events.
#pragma once

#include "serial/deviceport.h"
#include "serial/portlist.h"
#include "serial/serialport.h"
#include "update/devicesession.h"
#include "update/waketimer.h"

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace vostrel {

class LineTrace;

class DeviceLink : public QObject
{
    Q_OBJECT

public:
    // The port's settings: 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
    explicit DeviceLink(const DeviceSessionConfig &config = {}, QObject *parent = nullptr);
    ~DeviceLink() override;

    // The port is the session's: it is opened, written and closed only as the session asks.
    bool isPortOpen() const { return m_port.Active(); }
    SessionPhase phase() const { return m_session.phase(); }
    bool isTransferring() const { return m_session.isTransferring(); }
    // The wake-ups sent since the last bootloader entry.
    int bootRetries() const { return m_session.bootRetries(); }

    void setImage(const QByteArray &image) { m_session.setImage(image); }
    // The ports the scan goes over: the session takes the list's names whenever it changes, and
    // has it read again at the end of each pass. The list must outlive the link.
    void setPortList(PortList *ports);
    // Whether the scan may probe a port it has just opened; by default the port's clear-to-send
    // line. Pseudo-terminals have no modem lines, so tests on them answer here.
    void setClearToSendCheck(std::function<bool(const QString &device)> check)
    {
        m_clearToSend = std::move(check);
    }

    // What the user or a script asks for (see DeviceSession): the device as the port list or the
    // command line looked it up (the ports of a scan are looked up as they are opened). A request
    // the session's phase does not take now (a late wizard step during a transfer, a click on an
    // updated device) changes nothing: false, and counted.
    bool accepts(SessionRequest request) const { return m_session.accepts(request); }
    bool connectPort(const DevicePort &device);
    bool startScan();
    void stopScan();
    bool enterBootloader();
    bool updateDevice(const DevicePort &device);
    // What is on the port, without restarting anything (see DeviceSession::checkDevice).
    bool checkDevice(const DevicePort &device);
    void cancel();
    // Ends whatever runs without an outcome and closes the port (the window closes).
    void close();
    int refusedRequests() const { return m_refusedRequests; }

    // The device as the port was last opened, recorded then (empty before): its device file
    // stays what it was when a link to it has gone since.
    const DevicePort &openedDevice() const { return m_opened; }
    // Whether the chosen device went away (its adapter pulled out) since it was last opened.
    bool lostDevice() const { return m_chosenLost; }
    // Whether the last port did not open because another program holds it.
    bool portHeldByAnother() const;

    // Records the line in `trace` from now on (null: no more); the trace must outlive the link.
    void setTrace(LineTrace *trace) { m_trace = trace; }
    // The adapter behind the chosen device, as the caller looked it up (its USB serial number
    // and location), for the trace; the ports of the list are looked up there.
    void setAdapter(const QString &serial, const QString &location)
    {
        m_adapter = {serial, location};
    }

signals:
    void statusChanged(vostrel::SessionStatus status, const QString &reason);
    void progressChanged(int done, int total);
    // A block (or the end of transmission) goes again: no answer in time, or a NAK.
    void retrying(const vostrel::session::Retry &retry);
    void deviceDetected(bool answered);
    void scanEnded();
    // The update is over: its cause (None: updated), the reason for the user and how far it got.
    void finished(const vostrel::session::Finished &outcome);
    // A check is over: what answered on the port.
    void checked(const vostrel::session::Checked &result);

private:
    // Carries out a request when the session takes it.
    bool request(SessionRequest request, const std::function<void()> &ask);
    // The port's data handler: every byte that arrived goes to the session.
    void SerialPortRxData(QObject *sender);
    // The one timer does the work of the window's two timers (Timer_ConnexionTimer of the scan,
    // Timer_BootTimer of the wake-up) and of the session's other waits: whatever fell due runs.
    void sessionDue();
    void SerialPortError(const QString &reason);
    // Carries out what the session asks for and rearms the timer.
    void pump();
    void perform(const SessionOutput &output);
    // The device the user or the script chose, looked up where its name came in.
    void choose(const DevicePort &device);
    // The device behind a name that the session opens.
    DevicePort deviceFor(const QString &name);
    // Reads what the port holds, traced.
    QByteArray readPort(bool dropped = false);
    // The trace's records of the line's events.
    void traceOpened(const QString &name, bool ok, const QString &reason);
    void traceOutput(const SessionOutput &output);
    QPair<QString, QString> adapterOf(const QString &name) const;

    TSerialPort m_port;
    DeviceSession m_session;
    WakeTimer m_timer;
    QPointer<PortList> m_ports;
    // The device the user or the script chose, and whether it went away since it was looked up
    // (what has its name afterwards may be another device file).
    DevicePort m_chosen;
    bool m_chosenLost = false;
    DevicePort m_opened;
    std::function<bool(const QString &device)> m_clearToSend;
    int m_refusedRequests = 0;
    LineTrace *m_trace = nullptr;
    QPair<QString, QString> m_adapter; // serial number, location
    // The port as the trace names it: the name the session opened.
    QString m_tracePort;
    SessionPhase m_tracedPhase = SessionPhase::Idle;
};

} // namespace vostrel
