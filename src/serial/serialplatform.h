// What the serial layer does differently on each operating system, behind one small interface:
// the name a device is opened as, one user per device, the adapter's latency, a hung-up line and
// the driver's queue.
#pragma once

#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <memory>

namespace vostrel::serialplatform {

// A program that has a device open, as far as the system tells.
struct Holder
{
    qint64 pid = 0;
    QString program; // its name, e.g. "cat"
    QList<int> descriptors;
};
// The programs that have the device `path` open: every one, ours included. `complete` is false
// when the system did not tell about every program (another user's, without the right to look),
// or tells nothing at all (Windows).
struct Holders
{
    QList<Holder> programs;
    bool complete = false;
};

// The name a device is opened as on this system (see TSerialLayer::openedName).
QString openedName(const QString &device);
// What two names of one device have in common (see TSerialLayer::deviceKey).
QString deviceKey(const QString &device);
// Opens `port`, whose name is set to `path` (as opened), for reading and writing as the device's
// only user: refused when another program holds the device already, by its exclusive mode (which
// does not stop the superuser) or by an advisory lock, also under another name (a link); then
// holds it so.
bool openExclusive(QSerialPort &port, const QString &path);
// Whether the device is in exclusive mode: a program asked to be its only user (false where the
// system does not tell).
bool exclusive(const QString &path);
// Who has the device open (see Holders).
Holders holders(const QString &path);
// This program's process id.
qint64 ownProcess();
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
