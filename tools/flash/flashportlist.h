// The serial ports as vostrel-flash sees them: the list that --list prints (name, driver family
// and the adapter's serial number and USB location, or JSON) and the FTDI ports updated when no
// port is named.
#pragma once

#include "serial/portsource.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;

namespace vostrel {

class FlashPortList
{
public:
    // Driver families as --list names them.
    static constexpr char FamilyFTDI[] = "FTDI";
    static constexpr char FamilyCP210x[] = "CP210x";
    static constexpr char FamilyNative[] = "native";
    static constexpr char FamilyBluetooth[] = "Bluetooth";
    static constexpr char FamilyOther[] = "other";
    // The adapter behind a port, where the system tells it.
    static constexpr char SerialText[] = "  serial %1";
    static constexpr char LocationText[] = "  USB %1";

    // The platform's source, or a Linux source on a fake sysfs tree and device folder when
    // either root is given (empty: the system's).
    static std::shared_ptr<PortSource> source(const QString &sysfsRoot, const QString &devRoot);

    explicit FlashPortList(std::shared_ptr<PortSource> source);

    // Writes one line per port to `out`; an entry whose name cannot be read goes to
    // `error` instead.
    void print(QIODevice &out, bool json, const std::function<void(const QString &)> &error) const;
    // The FTDI ports present now.
    QStringList ftdiPorts() const;

    static QString familyName(PortFamily family);

private:
    std::shared_ptr<PortSource> m_source;
};

} // namespace vostrel
