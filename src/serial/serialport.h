// The serial port through which the program talks to the device: line settings, open and close,
// reads cut at a terminator, and a data notification on the GUI thread that never nests.
#pragma once

#include "serial/seriallayer.h"
#include "serial/serialtypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class TSerialPort : public QObject
{
    Q_OBJECT

public:
    static constexpr char DefaultDevice[] = "COM1";
    static constexpr char OpenErrorText[] = "Error: can not open device ";
    static constexpr char ComPortErrorPrefix[] = "Serial Com Port Error: ";
    static constexpr char ClosedReadText[] = "Error: can not read from a closed port.";
    static constexpr char DeviceLostText[] = "Error: the device was disconnected: ";
    static constexpr char HandlerErrorText[] = "Error: the data handler failed: ";

    explicit TSerialPort(QObject *owner = nullptr);
    ~TSerialPort() override;

    bool Active() const { return m_active; }
    // Opens (true) or closes (false); writing the present state does nothing. Throws
    // std::runtime_error with OpenErrorText + the name as opened when the device cannot be opened.
    void setActive(bool active);

    QString Device() const { return m_device; }
    // The name is looked up at each open (DevicePort::resolve).
    void setDevice(const QString &device);
    // The device as looked up already, by the port list or the command line: Device() becomes its
    // given name, and the next open uses it as it is.
    void setDevicePort(const vostrel::DevicePort &device);
    QByteArray EndString() const { return m_endString; }
    void setEndString(const QByteArray &endString);
    TBaudRate BaudRate() const { return m_baudRate; }
    void setBaudRate(TBaudRate rate);
    TDataBits DataBits() const { return m_dataBits; }
    void setDataBits(TDataBits bits);
    TParity Parity() const { return m_parity; }
    void setParity(TParity parity);
    TStopBits StopBits() const { return m_stopBits; }
    void setStopBits(TStopBits stopBits);
    TFlowControl FlowControl() const { return m_flowControl; }
    void setFlowControl(TFlowControl flow);
    bool SoftwareFlow() const { return m_softwareFlow; }
    bool HardwareFlow() const { return m_hardwareFlow; }
    QString Version() const { return m_version; }
    void setVersion(const QString &version) { m_version = version; }
    TSerialLayer *SerialLayer() const { return m_serialLayer; }

    // Raised on the GUI thread when data can be read (sender: this port).
    TNotifyEvent OnRxData() const { return m_onRxData; }
    void setOnRxData(TNotifyEvent handler) { m_onRxData = std::move(handler); }
    // Status hook handed to the serial layer by Open (sender: the layer).
    TStatusEvent OnStatus() const { return m_onStatus; }
    void setOnStatus(TStatusEvent handler) { m_onStatus = std::move(handler); }
    // Raised after the port has closed itself because the device went away, or because the data
    // handler let an error escape (sender: this port; the reason as text).
    TErrorEvent OnError() const { return m_onError; }
    void setOnError(TErrorEvent handler) { m_onError = std::move(handler); }

    // Installs OnStatus as the layer's status hook, then opens (see setActive).
    void Open();
    // Closes at once: no more OnRxData, reads fail as on a closed port, unread input is dropped.
    // What was written still goes out before the device is released (at most DrainTimeoutMs
    // later, on the event loop); opening again right away works.
    void Close();
    // The next reply under EndString, or with an empty EndString every byte waiting; never waits.
    // Throws std::runtime_error on a closed port.
    QByteArray ReadData();
    // Sends the text; returns its length whatever was sent.
    int WriteData(const QByteArray &text);
    // Sends count bytes; returns the number sent, 0 on a closed port.
    int WriteBuffer(const char *buffer, qint32 count);
    bool ClearToSend();

private:
    void openPort();
    void closePort();
    void configureLine();
    void onReadyRead();
    void scheduleNotify();
    void notify();
    void onDeviceLost();
    void raiseError(const QString &reason);

    bool m_active = false;
    TSerialLayer *m_serialLayer = nullptr;
    TBaudRate m_baudRate = br115200;
    TDataBits m_dataBits = db8bits;
    TParity m_parity = pNone;
    TStopBits m_stopBits = sbOne;
    bool m_softwareFlow = false;
    bool m_hardwareFlow = false;
    TFlowControl m_flowControl = fcNone;
    QString m_device;
    std::optional<vostrel::DevicePort> m_devicePort;
    QByteArray m_endString;
    QString m_version;
    TNotifyEvent m_onRxData;
    TStatusEvent m_onStatus;
    TErrorEvent m_onError;

    // Notification state: a handler is running; new bytes came since the last notification
    // began; a notification is posted; the handler took a read; an error waits for the handler
    // to return; notifications stopped after an escaped error until the next open.
    bool m_inHandler = false;
    bool m_due = false;
    bool m_posted = false;
    bool m_readInHandler = false;
    bool m_stopped = false;
    qint64 m_seen = 0;
    QString m_pendingError;
    quint64 m_openPeriod = 0;
};
