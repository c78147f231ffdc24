// The serial I/O layer under TSerialPort: one QSerialPort opened as the device's only user, the
// line configuration, the carry-over buffer of the read terminator, a close that drains without
// blocking, and status hooks.
//
// The layer and TSerialPort keep the serial component's whole interface. The updater itself reads
// raw (an empty terminator: every byte as it comes) and hands the bytes to the device session,
// which cuts the application's replies with the same ReplyFramer as the carry-over buffer here,
// since from the bootloader entry on every byte counts by itself; no program installs a status
// hook.
#pragma once

#include "serial/deviceport.h"
#include "serial/replyframer.h"
#include "serial/serialtypes.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <memory>

class TSerialLayer : public QObject
{
    Q_OBJECT

public:
    // How long a write may wait for the line before its unsent bytes are dropped.
    static constexpr int WriteTimeoutMs = 30000;
    // How long a closed port may take to send what was written before the device is released
    // anyway.
    static constexpr int DrainTimeoutMs = 2000;

    explicit TSerialLayer(QObject *parent = nullptr);
    ~TSerialLayer() override;

    // A short text naming the layer and its version.
    static QString versionText();

    // Opens the device as its only user; on failure isOpen() stays false, openFailure() says why
    // and nothing is raised. A device that another program has open, under any name, is not
    // opened; one that this program closed a moment ago and that is still sending is taken up
    // again as it is; one that it has open under any name is not opened a second time.
    void connectDevice(const vostrel::DevicePort &device);
    bool isOpen() const { return m_port->isOpen(); }
    // The device as last connected.
    const vostrel::DevicePort &device() const { return m_device; }
    // The name it was last opened by (DevicePort::opened).
    QString deviceName() const { return m_device.opened(); }
    // Why the last connect failed, said so that a technician knows what to do (see
    // PortOpenFailure); empty when it opened or when nothing explains it.
    const QString &openFailure() const { return m_openFailure; }
    // Whether it failed because another program holds the device (busy): it may open once that
    // program lets go of it.
    bool heldByAnother() const { return m_heldByAnother; }

    // Sets the line; a value the driver refuses is ignored.
    void configure(qint32 baud, int dataBits, TParity parity, TStopBits stopBits, bool softwareFlow,
                   bool hardwareFlow);

    // The carry-over buffer when it holds bytes, otherwise every byte received so far; never waits.
    QByteArray recvPacket();
    // One reply up to the terminator (dropped); empty while the terminator has not arrived, the
    // bytes then wait in the carry-over buffer.
    QByteArray recvTerminated(const QByteArray &terminator);
    // True while bytes wait that a read can hand out under the given terminator rule: any byte
    // with an empty terminator; otherwise a complete reply in the carry-over buffer or bytes not
    // yet looked at.
    bool canHandOut(const QByteArray &terminator);
    // Bytes received into the layer but not yet looked at by a read.
    qint64 unexamined() const;

    // Sends bytes; returns the number taken, 0 when closed.
    int sendBuffer(const char *data, qint32 count);
    void sendString(const QByteArray &text);

    // Closes at once: unread input and the carry-over buffer are discarded and the layer reads and
    // writes nothing more. What was written still goes out; when it has left the driver, or after
    // the drain timeout, RTS and DTR drop and the device is released (see PortDrain). Never waits.
    void closeSocket();
    // True when the CTS input is raised; false when closed or when the device cannot tell.
    bool clearToSend();

    // How long a closed port may drain (DrainTimeoutMs unless a test shortens it).
    void setDrainTimeoutMs(int ms) { m_drainTimeoutMs = ms; }

    void setStatusHook(TStatusEvent hook) { m_hook = std::move(hook); }
    // Calls the status hook, when one is set, with this layer as sender.
    void reportStatus(THookSerialReason reason, const QString &value);

signals:
    // Bytes arrived.
    void readyRead();
    // The device went away while open (unplugged); the layer is still open until closed.
    void deviceLost();

private:
    void onError(QSerialPort::SerialPortError error);
    // Tells once per open period that the device went away.
    void reportLost();
    // Makes port the layer's port, connected to the layer.
    void adopt(QSerialPort *port);

    QSerialPort *m_port = nullptr;
    vostrel::DevicePort m_device;
    QString m_openFailure;
    bool m_heldByAnother = false;
    // The carry-over buffer: bytes received but not yet handed out, cut at the terminator.
    vostrel::ReplyFramer m_carry;
    QTimer m_writeTimer;
    // Sees the line hang up when Qt reports nothing (see serialplatform::watchHangUp).
    std::unique_ptr<QObject> m_hangUpWatch;
    TStatusEvent m_hook;
    bool m_lostReported = false;
    int m_drainTimeoutMs = DrainTimeoutMs;
};
