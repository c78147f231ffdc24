#include "seriallayer.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#if defined(Q_OS_UNIX)
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <linux/serial.h>
#endif

namespace {
constexpr char VersionPrefix[] = "TSerialLayer on Qt SerialPort ";
constexpr char DevicePrefix[] = "/dev/";
constexpr char WindowsDevicePrefix[] = "\\\\.\\COM";
constexpr int DrainPollMs = 1;
} // namespace

TSerialLayer::TSerialLayer(QObject *parent) : QObject(parent)
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(WriteTimeoutMs);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] {
        // The line did not take the bytes in time: drop what is still unsent.
        if (m_port.isOpen() && m_port.bytesToWrite() > 0)
            m_port.clear(QSerialPort::Output);
    });
    connect(&m_port, &QSerialPort::readyRead, this, &TSerialLayer::readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &TSerialLayer::onError);
    connect(&m_port, &QSerialPort::bytesWritten, this, [this] {
        if (m_port.bytesToWrite() == 0)
            m_writeTimer.stop();
    });
}

TSerialLayer::~TSerialLayer()
{
    closeSocket();
}

QString TSerialLayer::openedName(const QString &device)
{
#if defined(Q_OS_WIN)
    return openedNameWindows(device);
#else
    return openedNameUnix(device);
#endif
}

QString TSerialLayer::openedNameWindows(const QString &device)
{
    static const QRegularExpression com(QStringLiteral("^[Cc][Oo][Mm]([0-9]+)$"));
    const auto match = com.match(device);
    if (match.hasMatch()) {
        bool ok = false;
        const qulonglong n = match.captured(1).toULongLong(&ok);
        if (ok && n >= 1)
            return QLatin1String(WindowsDevicePrefix) + QString::number(n);
    }
    return device;
}

QString TSerialLayer::openedNameUnix(const QString &device)
{
    if (device.isEmpty() || device.contains(QLatin1Char('/')))
        return device;
    return QLatin1String(DevicePrefix) + device;
}

QString TSerialLayer::versionText()
{
    return QLatin1String(VersionPrefix) + QLatin1String(QT_VERSION_STR);
}

void TSerialLayer::connectDevice(const QString &device)
{
    closeSocket();
    m_deviceName = openedName(device);
    m_lostReported = false;
    m_carry.clear();
    if (m_deviceName.isEmpty())
        return;
    m_port.setPortName(m_deviceName);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_port.clearError();
        return;
    }
    requestLowLatency();
    // A pseudo-terminal has no modem lines: refusals are fine.
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(true);
    m_port.clear(QSerialPort::AllDirections);
    m_port.clearError();
    reportStatus(HR_Connect, m_deviceName);
}

void TSerialLayer::requestLowLatency()
{
#if defined(Q_OS_LINUX)
    // FTDI adapters otherwise hold a short answer back for up to 16 ms.
    const int fd = int(m_port.handle());
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &info);
    }
#endif
}

void TSerialLayer::configure(qint32 baud, int dataBits, char parity, int stopCode,
                             bool softwareFlow, bool hardwareFlow)
{
    if (!m_port.isOpen())
        return;
    m_port.setBaudRate(baud);
    m_port.setDataBits(QSerialPort::DataBits(dataBits));
    switch (parity) {
    case 'O':
        m_port.setParity(QSerialPort::OddParity);
        break;
    case 'E':
        m_port.setParity(QSerialPort::EvenParity);
        break;
    case 'M':
        m_port.setParity(QSerialPort::MarkParity);
        break;
    case 'S':
        m_port.setParity(QSerialPort::SpaceParity);
        break;
    default:
        m_port.setParity(QSerialPort::NoParity);
        break;
    }
    m_port.setStopBits(stopCode == 1   ? QSerialPort::OneAndHalfStop
                       : stopCode == 2 ? QSerialPort::TwoStop
                                       : QSerialPort::OneStop);
    m_port.setFlowControl(hardwareFlow   ? QSerialPort::HardwareControl
                          : softwareFlow ? QSerialPort::SoftwareControl
                                         : QSerialPort::NoFlowControl);
    if (!hardwareFlow)
        m_port.setRequestToSend(true);
    m_port.clearError();
}

QByteArray TSerialLayer::recvPacket()
{
    QByteArray out;
    if (!m_carry.isEmpty()) {
        out.swap(m_carry);
    } else if (m_port.isOpen()) {
        out = m_port.readAll();
    }
    reportStatus(HR_ReadCount, QString::number(out.size()));
    return out;
}

QByteArray TSerialLayer::recvTerminated(const QByteArray &terminator)
{
    QByteArray work;
    qsizetype at = -1;
    for (;;) {
        const QByteArray part = recvPacket();
        if (part.isEmpty())
            break;
        // Only the tail that could hold a terminator begun earlier needs searching again.
        const qsizetype from = qMax<qsizetype>(0, work.size() - terminator.size() + 1);
        work += part;
        at = work.indexOf(terminator, from);
        if (at >= 0)
            break;
    }
    if (at < 0) {
        m_carry = work;
        return {};
    }
    m_carry = work.mid(at + terminator.size());
    work.truncate(at);
    return work;
}

bool TSerialLayer::canHandOut(const QByteArray &terminator) const
{
    if (!m_port.isOpen())
        return false;
    if (terminator.isEmpty())
        return !m_carry.isEmpty() || m_port.bytesAvailable() > 0;
    return m_carry.contains(terminator) || m_port.bytesAvailable() > 0;
}

qint64 TSerialLayer::unexamined() const
{
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

int TSerialLayer::sendBuffer(const char *data, qint32 count)
{
    if (!m_port.isOpen() || count <= 0 || data == nullptr)
        return 0;
    qint64 direct = 0;
#if defined(Q_OS_UNIX)
    // With nothing queued in the port, hand the bytes straight to the driver: no write
    // notification to arm and disarm for a short command.
    if (m_port.bytesToWrite() == 0) {
        const ssize_t n = ::write(int(m_port.handle()), data, size_t(count));
        direct = n > 0 ? n : 0;
    }
#endif
    qint64 taken = direct;
    if (direct < count) {
        const qint64 queued = m_port.write(data + direct, count - direct);
        taken += qMax<qint64>(0, queued);
        // Hand the bytes to the driver now, not at the next turn of the event loop.
        m_port.flush();
    }
    if (m_port.bytesToWrite() > 0 && !m_writeTimer.isActive())
        m_writeTimer.start();
    const int written = int(qMax<qint64>(0, taken));
    reportStatus(HR_WriteCount, QString::number(written));
    return written;
}

void TSerialLayer::sendString(const QByteArray &text)
{
    sendBuffer(text.constData(), qint32(text.size()));
}

bool TSerialLayer::flush()
{
    if (!m_port.isOpen())
        return true;
    QDeadlineTimer deadline(m_drainTimeoutMs);
    while (m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
#if defined(Q_OS_UNIX)
    // Wait until the driver has sent what it holds, like tcdrain, but never past the deadline:
    // an unplugged adapter may never drain.
    const int fd = int(m_port.handle());
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        if (deadline.hasExpired()) {
            m_port.clearError();
            return false;
        }
        QThread::msleep(DrainPollMs);
    }
#endif
    const bool drained = m_port.bytesToWrite() == 0;
    m_port.clearError();
    return drained;
}

void TSerialLayer::purge()
{
    m_carry.clear();
    if (m_port.isOpen()) {
        m_port.clear(QSerialPort::AllDirections);
        m_port.clearError();
    }
    m_writeTimer.stop();
}

void TSerialLayer::closeSocket(bool discardOutput)
{
    if (m_port.isOpen()) {
        m_carry.clear();
        m_port.clear(discardOutput ? QSerialPort::AllDirections : QSerialPort::Input);
        m_writeTimer.stop();
        m_port.setRequestToSend(false);
        m_port.setDataTerminalReady(false);
        m_port.close();
        m_port.clearError();
        reportStatus(HR_SerialClose, m_deviceName);
    }
    m_carry.clear();
    m_writeTimer.stop();
}

bool TSerialLayer::clearToSend()
{
    if (!m_port.isOpen())
        return false;
    const auto pins = m_port.pinoutSignals();
    m_port.clearError();
    return pins.testFlag(QSerialPort::ClearToSendSignal);
}

void TSerialLayer::reportStatus(THookSerialReason reason, const QString &value)
{
    if (m_hook)
        m_hook(this, reason, value);
}

bool TSerialLayer::hungUp() const
{
#if defined(Q_OS_UNIX)
    if (!m_port.isOpen())
        return false;
    pollfd p{int(m_port.handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return false;
#endif
}

void TSerialLayer::onError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen() || m_lostReported)
        return;
    // A vanished USB adapter shows as a resource error, on some drivers as a read or write
    // error on a descriptor that has hung up.
    const bool lost =
        error == QSerialPort::ResourceError ||
        ((error == QSerialPort::ReadError || error == QSerialPort::WriteError) && hungUp());
    if (!lost)
        return;
    m_lostReported = true;
    emit deviceLost();
}
