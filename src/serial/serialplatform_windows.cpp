#include "serial/serialplatform.h"

#include "serial/seriallayer.h"

#include <QSerialPort>

#include <windows.h>

namespace vostrel::serialplatform {

QString openedName(const QString &device)
{
    return TSerialLayer::openedNameWindows(device);
}

QString deviceKey(const QString &device)
{
    return TSerialLayer::deviceKeyWindows(device);
}

// Windows opens a communications port for one handle only, the administrator's included.
bool openExclusive(QSerialPort &port, const QString &)
{
    return port.open(QIODevice::ReadWrite);
}

// A held COM port refuses every other open; who holds it, Windows does not tell a program.
bool exclusive(const QString &)
{
    return false;
}

Holders holders(const QString &)
{
    return {};
}

qint64 ownProcess()
{
    return qint64(GetCurrentProcessId());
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
