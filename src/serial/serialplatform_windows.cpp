// The serial layer's calls into Windows: COM names and the communications functions.
#include "serial/serialplatform.h"

#include <QRegularExpression>
#include <QSerialPort>

#include <windows.h>

namespace vostrel::serialplatform {

namespace {
constexpr char ComName[] = "COM";
constexpr char NamespacePrefix[] = "\\\\.\\";

// n of "COMn" (any case, n of 1 or more, leading zeros dropped); 0 for any other name.
quint64 comNumber(const QString &name)
{
    static const QRegularExpression com(QStringLiteral("^[Cc][Oo][Mm]([0-9]+)$"));
    const auto match = com.match(name);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qulonglong n = match.captured(1).toULongLong(&ok);
    return ok ? n : 0;
}

QString comName(quint64 n)
{
    return QLatin1String(ComName) + QString::number(n);
}
} // namespace

QString foreignNameHint(const QString &)
{
    // Every name a person gives a port here is tried as it is.
    return {};
}

DevicePort devicePort(const QString &given)
{
    // COMn is opened in the device namespace, where COM10 and later exist too; any other name is
    // opened unchanged. \\.\COM5 and com5 are one port.
    QString bare = given;
    if (bare.startsWith(QLatin1String(NamespacePrefix)))
        bare.remove(0, qsizetype(qstrlen(NamespacePrefix)));
    const quint64 givenNumber = comNumber(given);
    const quint64 n = comNumber(bare);
    const QString opened =
        givenNumber ? QLatin1String(NamespacePrefix) + comName(givenNumber) : given;
    if (!n)
        return {given, opened, given, bare.toUpper(), bare.toUpper(), 0, false};
    // The messages name the port as the user knows it.
    return {given, opened, comName(n), comName(n), comName(n), n, false};
}

// Who holds a COM port, Windows does not tell a program; it refuses every open after the first.
Holders otherHolders(const DevicePort &)
{
    return {};
}

// Windows opens a communications port for one handle only, the administrator's included.
bool openExclusive(QSerialPort &port, const DevicePort &, bool)
{
    return port.open(QIODevice::ReadWrite);
}

Refusal whyRefused(const DevicePort &port)
{
    // The serial port reports a port that another program holds as "Access is denied"; opening
    // the device ourselves tells a missing port from a held one.
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(port.opened().utf16()),
                    GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return Refusal::Unknown;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
        return Refusal::Gone;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return Refusal::Busy;
    default:
        return Refusal::Unknown;
    }
}

// A held COM port refuses every other open; who holds it, Windows does not tell a program.
bool exclusive(const DevicePort &)
{
    return false;
}

// The FTDI driver's latency is set in the device's advanced port settings on Windows.
void requestLowLatency(QSerialPort &) {}

// The handle of an unplugged adapter stays open, but its driver fails every request on it. Asking
// for the line's settings changes nothing on the line.
bool hungUp(const QSerialPort &port)
{
    if (!port.isOpen())
        return false;
    DCB settings{};
    settings.DCBlength = sizeof(settings);
    return !GetCommState(reinterpret_cast<HANDLE>(port.handle()), &settings);
}

// Qt's serial port reports an unplugged adapter as an error of the port (see deviceLost).
std::unique_ptr<QObject> watchHangUp(QSerialPort &, std::function<void()>)
{
    return nullptr;
}

// A vanished adapter shows as a resource error. Qt gives that error for more than an unplug (a
// request of its own that failed or was cancelled while the device is still there can show as
// one), so the driver is asked too: only a device that is really gone ends an update.
bool deviceLost(const QSerialPort &port, QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError && hungUp(port);
}

// QSerialPort's writes complete when the driver has taken the bytes; bytesToWrite() is all that
// Windows tells without a blocking call.
qint64 driverOutputQueued(const QSerialPort &)
{
    return 0;
}

} // namespace vostrel::serialplatform
