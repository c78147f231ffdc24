// The serial I/O layer under TSerialPort: one QSerialPort with the device naming rules, the line
// configuration, the carry-over buffer of the read terminator, a close that drains without
// blocking, and status hooks.
//
// The layer and TSerialPort keep the serial component's whole interface. The updater itself uses
// part of it: the naming rules, the line, raw reads (an empty terminator: every byte as it comes),
// writes, the drain on close, the clear-to-send line and the lost-device notice. It does not use
// the reply framing here (recvTerminated, the carry-over buffer) nor the status hook: the device
// session cuts the application's replies at their terminator itself (DeviceSession::takeFramed),
// since from the bootloader entry on every byte counts by itself, and no program installs a hook.
#pragma once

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

    // The name a device is opened as: "COMn" (any case) as \\.\COMn on Windows; on Linux an
    // absolute path as it is, "./x" and "../x" as absolute paths from the working folder, and any
    // other name ("ttyUSB0", "pts/3") under /dev.
    static QString openedName(const QString &device);
    // The rules of each platform, for openedName and for tests on any platform.
    static QString openedNameWindows(const QString &device);
    static QString openedNameUnix(const QString &device);
    // What two names of one device have in common: COM5, com5 and \\.\COM5 on Windows; a link
    // and the device file it leads to, or two files of one device, on Linux.
    static QString deviceKey(const QString &device);
    static QString deviceKeyWindows(const QString &device);
    static QString deviceKeyUnix(const QString &device);
    // The device a name leads to, for the records: on Linux its device file with every link
    // followed ("/dev/ttyUSB0" for a /dev/serial/by-id name), on Windows "COMn".
    static QString deviceFile(const QString &device);
    // The name under which this program has `device` open now (any name of it), or empty.
    static QString openHereAs(const QString &device);
    // A short text naming the layer and its version.
    static QString versionText();

    // Opens the device exclusively; on failure isOpen() stays false and nothing is raised. A device
    // that this program closed a moment ago and that is still sending is taken up again as it is;
    // one that it has open under any name is not opened a second time.
    void connectDevice(const QString &device);
    bool isOpen() const { return m_port->isOpen(); }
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
    QString m_deviceName;
    QString m_deviceKey;
    QByteArray m_carry;
    QTimer m_writeTimer;
    // Sees the line hang up when Qt reports nothing (see serialplatform::watchHangUp).
    std::unique_ptr<QObject> m_hangUpWatch;
    TStatusEvent m_hook;
    bool m_lostReported = false;
    int m_drainTimeoutMs = DrainTimeoutMs;
};
