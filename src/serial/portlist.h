// PortList: the serial ports present on this computer, as data. It reads them from a port source,
// keeps those of the driver families its four flags select (in the order native, CP210x, FTDI,
// Bluetooth) and says when they changed; the list box shows them, the device link hands their
// names to the scan.
#pragma once

#include "serial/portsource.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace vostrel {

class PortList : public QObject
{
    Q_OBJECT

public:
    // All four families selected; empty until the first refresh.
    explicit PortList(std::shared_ptr<PortSource> source = defaultPortSource(),
                      QObject *parent = nullptr);

    std::shared_ptr<PortSource> source() const { return m_source; }
    void setSource(std::shared_ptr<PortSource> source) { m_source = std::move(source); }

    bool detectNativePort() const { return m_detectNativePort; }
    void setDetectNativePort(bool detect) { m_detectNativePort = detect; }
    bool detectFTDI() const { return m_detectFTDI; }
    void setDetectFTDI(bool detect) { m_detectFTDI = detect; }
    bool detectCPX() const { return m_detectCPX; }
    void setDetectCPX(bool detect) { m_detectCPX = detect; }
    bool detectBluetooth() const { return m_detectBluetooth; }
    void setDetectBluetooth(bool detect) { m_detectBluetooth = detect; }
    // Selects the family of the device's adapter alone (DeviceAdapterFamily), as the updater's
    // port list shows it.
    void detectDeviceAdaptersOnly();

    // Reads the ports again and emits changed(). A port of a selected family whose name could
    // not be read ends the refresh there: the ports found before it are kept, changed() is
    // emitted with complete false, and std::runtime_error carries the source's text.
    void refresh();

    const std::vector<PortEntry> &entries() const { return m_entries; }
    QStringList names() const;
    bool isEmpty() const { return m_entries.empty(); }

signals:
    // The list was read again; `complete` is false when a port could not be read.
    void changed(bool complete);

private:
    std::shared_ptr<PortSource> m_source;
    std::vector<PortEntry> m_entries;
    bool m_detectNativePort = true;
    bool m_detectFTDI = true;
    bool m_detectCPX = true;
    bool m_detectBluetooth = true;
};

} // namespace vostrel
