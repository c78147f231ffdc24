#include "serialport.h"

#include <QPointer>
#include <QtDebug>

#include <stdexcept>

TSerialPort::TSerialPort(QObject *owner)
    : QObject(owner), m_serialLayer(new TSerialLayer(this)), m_device(QLatin1String(DefaultDevice)),
      m_version(TSerialLayer::versionText())
{
    connect(m_serialLayer, &TSerialLayer::readyRead, this, &TSerialPort::onReadyRead);
    connect(m_serialLayer, &TSerialLayer::deviceLost, this, [this] {
        // Handled from the event loop, not from inside the layer's own notification, and only
        // for the open period in which the device went away.
        const quint64 period = m_openPeriod;
        QMetaObject::invokeMethod(
            this,
            [this, period] {
                if (period == m_openPeriod)
                    onDeviceLost();
            },
            Qt::QueuedConnection);
    });
}

TSerialPort::~TSerialPort()
{
    closePort();
}

void TSerialPort::setActive(bool active)
{
    if (active)
        openPort();
    else
        closePort();
}

void TSerialPort::setDevice(const QString &device)
{
    m_device = device;
    m_devicePort.reset();
}

void TSerialPort::setDevicePort(const vostrel::DevicePort &device)
{
    m_device = device.given();
    m_devicePort = device;
}

void TSerialPort::setEndString(const QByteArray &endString)
{
    m_endString = endString;
    // Text already waiting may form a complete reply under the new rule.
    if (m_active && m_serialLayer->canHandOut(m_endString)) {
        m_due = true;
        scheduleNotify();
    }
}

void TSerialPort::setBaudRate(TBaudRate rate)
{
    m_baudRate = rate;
    configureLine();
}

void TSerialPort::setDataBits(TDataBits bits)
{
    m_dataBits = bits;
    configureLine();
}

void TSerialPort::setParity(TParity parity)
{
    m_parity = parity;
    configureLine();
}

void TSerialPort::setStopBits(TStopBits stopBits)
{
    m_stopBits = stopBits;
    configureLine();
}

void TSerialPort::setFlowControl(TFlowControl flow)
{
    m_softwareFlow = flow == fcXonXoff;
    m_hardwareFlow = flow == fcHardware;
    m_flowControl = flow;
    configureLine();
}

void TSerialPort::configureLine()
{
    if (!m_serialLayer->isOpen())
        return;
    m_serialLayer->configure(baudRateValue(m_baudRate), dataBitsValue(m_dataBits), m_parity,
                             m_stopBits, m_softwareFlow, m_hardwareFlow);
}

void TSerialPort::Open()
{
    if (m_onStatus)
        m_serialLayer->setStatusHook(m_onStatus);
    setActive(true);
}

void TSerialPort::Close()
{
    setActive(false);
}

void TSerialPort::openPort()
{
    if (m_active)
        return;
    m_serialLayer->connectDevice(m_devicePort ? *m_devicePort
                                              : vostrel::DevicePort::resolve(m_device));
    if (!m_serialLayer->isOpen())
        throw std::runtime_error(
            (QLatin1String(OpenErrorText) + m_serialLayer->deviceName()).toStdString());
    configureLine();
    ++m_openPeriod;
    m_active = true;
    m_stopped = false;
    m_due = false;
    m_seen = 0;
    m_pendingError.clear();
}

void TSerialPort::closePort()
{
    if (!m_active)
        return;
    // Closed at once: unread input and the carry-over buffer are dropped, and what was written
    // drains on the event loop before the device is released.
    m_serialLayer->closeSocket();
    ++m_openPeriod;
    m_active = false;
    m_due = false;
}

QByteArray TSerialPort::ReadData()
{
    if (!m_serialLayer->isOpen())
        throw std::runtime_error(
            (QLatin1String(ComPortErrorPrefix) + QLatin1String(ClosedReadText)).toStdString());
    const QByteArray result = m_endString.isEmpty() ? m_serialLayer->recvPacket()
                                                    : m_serialLayer->recvTerminated(m_endString);
    if (m_inHandler) {
        m_readInHandler = true;
        m_seen = m_serialLayer->unexamined();
    } else if (m_serialLayer->canHandOut(m_endString)) {
        m_due = true;
        scheduleNotify();
    }
    return result;
}

int TSerialPort::WriteData(const QByteArray &text)
{
    const int length = int(text.size());
    m_serialLayer->sendString(text);
    return length;
}

int TSerialPort::WriteBuffer(const char *buffer, qint32 count)
{
    return m_serialLayer->sendBuffer(buffer, count);
}

bool TSerialPort::ClearToSend()
{
    return m_serialLayer->clearToSend();
}

void TSerialPort::onReadyRead()
{
    if (!m_active)
        return;
    m_due = true;
    if (!m_inHandler)
        notify();
}

void TSerialPort::scheduleNotify()
{
    if (m_posted)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_posted = false;
            notify();
        },
        Qt::QueuedConnection);
}

void TSerialPort::notify()
{
    if (!m_active || m_stopped || m_inHandler || !m_due)
        return;
    m_due = false;
    // Without a handler the bytes wait; the next notification comes with new bytes.
    if (!m_onRxData)
        return;

    m_inHandler = true;
    m_readInHandler = false;
    m_seen = m_serialLayer->unexamined();
    m_serialLayer->reportStatus(HR_CanRead, QString());

    QPointer<TSerialPort> self(this);
    QString escaped;
    const TNotifyEvent handler = m_onRxData; // the handler may replace itself
    try {
        handler(this);
    } catch (const std::exception &e) {
        escaped = QString::fromUtf8(e.what());
    } catch (...) {
        escaped = QStringLiteral("?");
    }
    if (!self)
        return;
    m_inHandler = false;

    if (!m_pendingError.isNull()) {
        // The device went away while the handler ran; whatever the handler then failed on
        // follows from that.
        const QString reason = m_pendingError;
        m_pendingError = QString();
        raiseError(reason);
        return;
    }
    if (!escaped.isNull()) {
        // Like a reader that ends on an escaped error: the port stays open but is quiet until it
        // is opened again.
        m_stopped = true;
        raiseError(QLatin1String(HandlerErrorText) + escaped);
        return;
    }
    if (!m_active)
        return;
    // Bytes taken in while the handler pumped events raise no signal of their own.
    if (m_serialLayer->unexamined() > m_seen)
        m_due = true;
    // One reply was taken and another is complete (or, without terminator, any byte waits).
    if (m_readInHandler && m_serialLayer->canHandOut(m_endString))
        m_due = true;
    if (m_due)
        scheduleNotify();
}

void TSerialPort::onDeviceLost()
{
    if (!m_active)
        return;
    const QString reason = QLatin1String(ComPortErrorPrefix) + QLatin1String(DeviceLostText) +
                           m_serialLayer->deviceName();
    closePort();
    if (m_inHandler)
        m_pendingError = reason;
    else
        raiseError(reason);
}

void TSerialPort::raiseError(const QString &reason)
{
    if (m_onError)
        m_onError(this, reason);
    else
        qWarning().noquote() << reason;
}
