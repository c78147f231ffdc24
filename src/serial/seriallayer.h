// The serial I/O layer under TSerialPort: one QSerialPort with the device naming rules, the line
// configuration, the carry-over buffer of the read terminator, bounded draining and status hooks.
#pragma once

#include "serial/serialtypes.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

class TSerialLayer : public QObject
{
    Q_OBJECT

public:
    // How long a write may wait for the line before its unsent bytes are dropped.
    static constexpr int WriteTimeoutMs = 30000;
    // How long closing waits for written bytes to leave before it closes anyway.
    static constexpr int DrainTimeoutMs = 2000;

    explicit TSerialLayer(QObject *parent = nullptr);
    ~TSerialLayer() override;

    // The name a device is opened as: "COMn" (any case) as \\.\COMn on Windows, a bare Linux
    // name such as ttyUSB0 as /dev/ttyUSB0; paths and everything else unchanged.
    static QString openedName(const QString &device);
    // The rules of each platform, for openedName and for tests on any platform.
    static QString openedNameWindows(const QString &device);
    static QString openedNameUnix(const QString &device);
    // A short text naming the layer and its version.
    static QString versionText();

    // Opens the device exclusively; on failure isOpen() stays false and nothing is raised.
    void connectDevice(const QString &device);
    bool isOpen() const { return m_port.isOpen(); }
    // The name as last opened (see openedName).
    QString deviceName() const { return m_deviceName; }

    // Sets the line; a value the driver refuses is ignored.
    void configure(qint32 baud, int dataBits, char parity, int stopCode, bool softwareFlow,
                   bool hardwareFlow);

    // The carry-over buffer when it holds bytes, otherwise every byte received so far; never waits.
    QByteArray recvPacket();
    // One reply up to the terminator (dropped); empty while the terminator has not arrived, the
    // bytes then wait in the carry-over buffer.
    QByteArray recvTerminated(const QByteArray &terminator);
    // True while bytes wait that a read can hand out under the given terminator rule: any byte
    // with an empty terminator; otherwise a complete reply in the carry-over buffer or bytes not
    // yet looked at.
    bool canHandOut(const QByteArray &terminator) const;
    // Bytes received into the layer but not yet looked at by a read.
    qint64 unexamined() const;

    // Sends bytes; returns the number taken, 0 when closed.
    int sendBuffer(const char *data, qint32 count);
    void sendString(const QByteArray &text);

    // Waits, at most the drain timeout, until written bytes have left the driver; false when they
    // could not all leave in that time.
    bool flush();
    // Discards unsent output, unread input and the carry-over buffer.
    void purge();
    // Discards unread input and the carry-over buffer (and unsent output when discardOutput),
    // drops RTS and DTR and releases the device. Output already handed to the driver is kept
    // when it has drained: on a pseudo-terminal discarding it would drop bytes in transit.
    void closeSocket(bool discardOutput = true);
    // True when the CTS input is raised; false when closed or when the device cannot tell.
    bool clearToSend();

    // How long closing waits for output to leave (DrainTimeoutMs unless a test shortens it).
    void setDrainTimeoutMs(int ms) { m_drainTimeoutMs = ms; }

    void setStatusHook(TStatusEvent hook) { m_hook = std::move(hook); }
    // Calls the status hook, when one is set, with this layer as sender.
    void reportStatus(THookSerialReason reason, const QString &value);
    QSerialPort *port() { return &m_port; }

signals:
    // Bytes arrived.
    void readyRead();
    // The device went away while open (unplugged); the layer is still open until closed.
    void deviceLost();

private:
    void onError(QSerialPort::SerialPortError error);
    bool hungUp() const;
    void requestLowLatency();

    QSerialPort m_port;
    QString m_deviceName;
    QByteArray m_carry;
    QTimer m_writeTimer;
    TStatusEvent m_hook;
    bool m_lostReported = false;
    int m_drainTimeoutMs = DrainTimeoutMs;
};
