#include "serial/seriallayer.h"

#include "serial/portdrain.h"
#include "serial/portopenfailure.h"
#include "serial/serialplatform.h"

#include <QHash>

namespace {
constexpr char VersionPrefix[] = "TSerialLayer on Qt SerialPort ";

// The devices this program has open now, by their key, with the name each was opened by; all on
// the GUI thread.
QHash<QString, QString> &openHere()
{
    static QHash<QString, QString> open;
    return open;
}
} // namespace

TSerialLayer::TSerialLayer(QObject *parent) : QObject(parent)
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(WriteTimeoutMs);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] {
        // The line did not take the bytes in time: drop what is still unsent.
        if (m_port->isOpen() && m_port->bytesToWrite() > 0)
            m_port->clear(QSerialPort::Output);
    });
    adopt(new QSerialPort);
}

TSerialLayer::~TSerialLayer()
{
    closeSocket();
}

void TSerialLayer::adopt(QSerialPort *port)
{
    delete m_port;
    m_port = port;
    m_port->setParent(this);
    connect(m_port, &QSerialPort::readyRead, this, &TSerialLayer::readyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &TSerialLayer::onError);
    connect(m_port, &QSerialPort::bytesWritten, this, [this] {
        if (m_port->bytesToWrite() == 0)
            m_writeTimer.stop();
    });
}

QString TSerialLayer::versionText()
{
    return QLatin1String(VersionPrefix) + QLatin1String(QT_VERSION_STR);
}

void TSerialLayer::connectDevice(const vostrel::DevicePort &device)
{
    using namespace vostrel;
    closeSocket();
    m_device = device;
    m_openFailure.clear();
    m_heldByAnother = false;
    m_lostReported = false;
    m_carry.clear();
    if (m_device.opened().isEmpty()) {
        m_openFailure = PortOpenFailure::refused(m_device, serialplatform::Refusal::Gone,
                                                 serialplatform::Holders::Sight::All);
        return;
    }
    const QString &key = m_device.key();
    // One session per device in this program: the other one has it.
    if (const QString here = openHere().value(key); !here.isEmpty()) {
        m_openFailure = PortOpenFailure::openHere(m_device, here);
        return;
    }
    if (QSerialPort *draining = PortDrain::takeOver(key)) {
        // Closed a moment ago and still sending: the device is still held, so it is taken up again
        // as it is; the bytes in flight keep their order ahead of new ones.
        adopt(draining);
        m_port->clear(QSerialPort::Input);
    } else {
        // Before the line is touched: a line never has two users, whatever the other asked for.
        const serialplatform::Holders others = serialplatform::otherHolders(m_device);
        if (!others.programs.isEmpty()) {
            m_openFailure = PortOpenFailure::heldBy(m_device, others);
            m_heldByAnother = true;
            return;
        }
        m_port->setPortName(m_device.opened());
        const bool othersHidden = others.sight != serialplatform::Holders::Sight::All;
        if (!serialplatform::openExclusive(*m_port, m_device, othersHidden)) {
            m_port->clearError();
            const serialplatform::Refusal refusal = serialplatform::whyRefused(m_device);
            m_openFailure = PortOpenFailure::refused(m_device, refusal, others.sight);
            m_heldByAnother = refusal == serialplatform::Refusal::Busy;
            return;
        }
        serialplatform::requestLowLatency(*m_port);
        m_port->clear(QSerialPort::AllDirections);
    }
    // A pseudo-terminal has no modem lines: refusals are fine.
    m_port->setDataTerminalReady(true);
    m_port->setRequestToSend(true);
    m_port->clearError();
    m_hangUpWatch = serialplatform::watchHangUp(*m_port, [this] { reportLost(); });
    openHere().insert(key, m_device.opened());
    reportStatus(HR_Connect, m_device.opened());
}

namespace {
QSerialPort::Parity qtParity(TParity parity)
{
    switch (parity) {
    case pOdd:
        return QSerialPort::OddParity;
    case pEven:
        return QSerialPort::EvenParity;
    case pMark:
        return QSerialPort::MarkParity;
    case pSpace:
        return QSerialPort::SpaceParity;
    case pNone:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits qtStopBits(TStopBits stopBits)
{
    switch (stopBits) {
    case sbOneAndHalf:
        return QSerialPort::OneAndHalfStop;
    case sbTwo:
        return QSerialPort::TwoStop;
    case sbOne:
        break;
    }
    return QSerialPort::OneStop;
}
} // namespace

void TSerialLayer::configure(qint32 baud, int dataBits, TParity parity, TStopBits stopBits,
                             bool softwareFlow, bool hardwareFlow)
{
    if (!m_port->isOpen())
        return;
    m_port->setBaudRate(baud);
    m_port->setDataBits(QSerialPort::DataBits(dataBits));
    m_port->setParity(qtParity(parity));
    m_port->setStopBits(qtStopBits(stopBits));
    m_port->setFlowControl(hardwareFlow   ? QSerialPort::HardwareControl
                           : softwareFlow ? QSerialPort::SoftwareControl
                                          : QSerialPort::NoFlowControl);
    if (!hardwareFlow)
        m_port->setRequestToSend(true);
    m_port->clearError();
}

QByteArray TSerialLayer::recvPacket()
{
    QByteArray out;
    if (!m_carry.isEmpty()) {
        out = m_carry.takeAll();
    } else if (m_port->isOpen()) {
        out = m_port->readAll();
    }
    reportStatus(HR_ReadCount, QString::number(out.size()));
    return out;
}

QByteArray TSerialLayer::recvTerminated(const QByteArray &terminator)
{
    m_carry.setTerminator(terminator);
    // A reply complete in the carry-over buffer goes first; bytes received meanwhile wait.
    if (!m_carry.hasReply() && m_port->isOpen()) {
        const QByteArray received = m_port->readAll();
        reportStatus(HR_ReadCount, QString::number(received.size()));
        m_carry.append(received);
    }
    return m_carry.next().value_or(QByteArray());
}

bool TSerialLayer::canHandOut(const QByteArray &terminator)
{
    if (!m_port->isOpen())
        return false;
    m_carry.setTerminator(terminator);
    if (terminator.isEmpty())
        return !m_carry.isEmpty() || m_port->bytesAvailable() > 0;
    return m_carry.hasReply() || m_port->bytesAvailable() > 0;
}

qint64 TSerialLayer::unexamined() const
{
    return m_port->isOpen() ? m_port->bytesAvailable() : 0;
}

int TSerialLayer::sendBuffer(const char *data, qint32 count)
{
    if (!m_port->isOpen() || count <= 0 || data == nullptr)
        return 0;
    // One owner of the order of bytes: everything goes through QSerialPort's buffer. Handing a
    // short command straight to the descriptor saved Qt's write notification, about 15 µs of a
    // round trip on a pseudo-terminal (bench/serial); on the line a byte alone takes 87 µs at
    // 115200 baud and the adapter's latency about 1 ms, so it does not matter there.
    const bool queueWasEmpty = m_port->bytesToWrite() == 0;
    const qint64 taken = qMax<qint64>(0, m_port->write(data, count));
    // Hand the bytes to the driver now, not at the next turn of the event loop; behind bytes still
    // queued they go when the driver takes more.
    if (queueWasEmpty)
        m_port->flush();
    if (m_port->bytesToWrite() > 0 && !m_writeTimer.isActive())
        m_writeTimer.start();
    const int written = int(taken);
    reportStatus(HR_WriteCount, QString::number(written));
    return written;
}

void TSerialLayer::sendString(const QByteArray &text)
{
    sendBuffer(text.constData(), qint32(text.size()));
}

void TSerialLayer::closeSocket()
{
    m_carry.clear();
    m_writeTimer.stop();
    if (!m_port->isOpen())
        return;
    m_hangUpWatch.reset();
    m_port->clear(QSerialPort::Input);
    m_port->clearError();
    openHere().remove(m_device.key());
    QSerialPort *closing = m_port;
    m_port = nullptr;
    closing->disconnect(this);
    closing->setParent(nullptr);
    adopt(new QSerialPort);
    vostrel::PortDrain::start(closing, m_device.key(), m_drainTimeoutMs);
    reportStatus(HR_SerialClose, m_device.opened());
}

bool TSerialLayer::clearToSend()
{
    if (!m_port->isOpen())
        return false;
    const auto pins = m_port->pinoutSignals();
    m_port->clearError();
    return pins.testFlag(QSerialPort::ClearToSendSignal);
}

void TSerialLayer::reportStatus(THookSerialReason reason, const QString &value)
{
    if (m_hook)
        m_hook(this, reason, value);
}

void TSerialLayer::onError(QSerialPort::SerialPortError error)
{
    if (vostrel::serialplatform::deviceLost(*m_port, error))
        reportLost();
}

void TSerialLayer::reportLost()
{
    if (!m_port->isOpen() || m_lostReported)
        return;
    m_lostReported = true;
    emit deviceLost();
}
