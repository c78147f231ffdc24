// DevicePort: a serial port's identity, looked up once from the name that a user, the port list or
// the watcher gives: the name as given, the name the device is opened by, what every name of one
// device has in common, and the device file that records name. Made at the edge and passed down,
// so that nothing below looks the name up again.
#pragma once

#include <QMetaType>
#include <QString>

namespace vostrel {

class DevicePort
{
public:
    DevicePort() = default;
    // What the system said of `given` (see resolve()).
    DevicePort(QString given, QString opened, QString name, QString key, QString file,
               quint64 number, bool fileExists);

    // Looks `given` up: on Linux an absolute path as it is, "./x" and "../x" from the working
    // folder, any other name ("ttyUSB0", "pts/3") under /dev, and the device file it leads to
    // with every link followed; on Windows "COMn" (any case, leading zeros dropped) as \\.\COMn.
    static DevicePort resolve(const QString &given);

    // The name as given: what reports show and records keep.
    const QString &given() const { return m_given; }
    // The name the device is opened by: /dev/ttyUSB0 for ttyUSB0, \\.\COM5 for com5.
    const QString &opened() const { return m_opened; }
    // The name messages give the device: the path it is opened by on Linux, COM5 on Windows.
    const QString &name() const { return m_name; }
    // The same for every name of one device: a link and the device file it leads to, COM5 and
    // \\.\com05.
    const QString &key() const { return m_key; }
    // The device file, for the records: on Linux with every link followed (/dev/ttyUSB0 for a
    // /dev/serial/by-id name), on Windows COMn.
    const QString &file() const { return m_file; }
    // The system's number of the device (Linux: the device number of a character device,
    // Windows: n of COMn); 0 when the name led to none.
    quint64 number() const { return m_number; }
    // Whether the name led to a file when it was looked up; never for a Windows COM name.
    bool fileExists() const { return m_fileExists; }

    bool isEmpty() const { return m_given.isEmpty(); }
    bool sameDevice(const DevicePort &other) const { return m_key == other.m_key; }
    bool operator==(const DevicePort &) const = default;

private:
    QString m_given;
    QString m_opened;
    QString m_name;
    QString m_key;
    QString m_file;
    quint64 m_number = 0;
    bool m_fileExists = false;
};

} // namespace vostrel

Q_DECLARE_METATYPE(vostrel::DevicePort)
