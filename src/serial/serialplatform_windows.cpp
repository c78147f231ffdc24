#include "serial/serialplatform.h"

#include "serial/seriallayer.h"

#include <QSerialPort>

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
bool openExclusive(QSerialPort &port)
{
    return port.open(QIODevice::ReadWrite);
}

// The FTDI driver's latency is set in the device's advanced port settings on Windows.
void requestLowLatency(QSerialPort &) {}

// An unplugged adapter shows as QSerialPort::ResourceError on Windows; nothing more to ask.
bool hungUp(const QSerialPort &)
{
    return false;
}

// A vanished adapter shows as a resource error.
bool deviceLost(const QSerialPort &, QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError;
}

// QSerialPort's writes complete when the driver has taken the bytes; bytesToWrite() is all that
// Windows tells without a blocking call.
qint64 driverOutputQueued(const QSerialPort &)
{
    return 0;
}

} // namespace vostrel::serialplatform
