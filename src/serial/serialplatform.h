// What the serial layer asks of the operating system, behind one small interface with one file
// per system (serialplatform_linux.cpp, serialplatform_windows.cpp): what a port's name stands
// for, who else has a device open, opening it as its only user, why an open failed, the adapter's
// latency, a hung-up line and the driver's queue. The calls go one way: those files include this
// header and the system's own, nothing of the layer above.
#pragma once

#include "serial/deviceport.h"

#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <memory>

namespace vostrel::serialplatform {

// The identity of a port's name on this system (see DevicePort::resolve).
DevicePort devicePort(const QString &given);
// For a name that names no device: what it would be on this system, when it is a name of another
// system's kind (COM3 on Linux); empty otherwise.
QString foreignNameHint(const QString &given);

// A program that has a device open.
struct Holder
{
    qint64 pid = 0;
    QString program; // its name, e.g. "cat"
};
// The programs other than this one that have a device open, under any name, and how much of the
// system the look could see.
struct Holders
{
    enum class Sight {
        All,     // every program was looked at
        Partial, // one may be hidden: another user's that this one may not look at, or one in
                 // another PID namespace (outside a container that this program runs in)
        None,    // the system tells nothing of them (Windows, which refuses a second open itself)
    };
    QList<Holder> programs;
    Sight sight = Sight::None;
};
Holders otherHolders(const DevicePort &port);

// Opens `port` (its name set to the device's opened name) for reading and writing as the device's
// only user: refused when another program holds it in exclusive mode or by an advisory lock, under
// any name of it; then holds it so. `othersHidden` says that otherHolders() could not see every
// program: then a holder's exclusive mode is looked for where it would not refuse this program
// (the superuser's open passes it).
bool openExclusive(QSerialPort &port, const DevicePort &device, bool othersHidden);

// Why a device did not open, found by trying it once more.
enum class Refusal {
    Unknown,   // it opens now, or the system gave another reason
    Gone,      // there is no such device
    Forbidden, // the user may not open it
    Busy,      // another program holds it
    NotSerial, // the name leads to something that is no serial port
};
Refusal whyRefused(const DevicePort &port);
// Whether a program asked to be the device's only user (false where the system does not tell).
bool exclusive(const DevicePort &port);

// Asks the driver to hand on short answers at once (FTDI adapters otherwise hold them back).
void requestLowLatency(QSerialPort &port);
// True when the open line has hung up (the adapter is gone).
bool hungUp(const QSerialPort &port);
// Watches the open `port` for a hang-up that Qt may report as no error at all, and calls `lost`
// once, from the event loop, as soon as the line has hung up. Null where the port's own errors
// tell. The watch ends before the port closes.
std::unique_ptr<QObject> watchHangUp(QSerialPort &port, std::function<void()> lost);
// Whether an error of the open port means the device went away.
bool deviceLost(const QSerialPort &port, QSerialPort::SerialPortError error);
// Bytes the driver still holds for sending; 0 when it cannot tell or the line is gone.
qint64 driverOutputQueued(const QSerialPort &port);

} // namespace vostrel::serialplatform
