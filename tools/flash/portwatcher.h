// Watches the serial ports come and go for a production station: polls the platform's port
// source at a modest period and reports each adapter that appears (with its serial number and
// USB location) and each that goes. Watches the FTDI adapters, or only the ports it is given.
#pragma once

#include "serial/deviceport.h"
#include "serial/portsource.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace vostrel {

// A USB serial adapter as the station sees it: its port and who it is.
struct Adapter
{
    DevicePort port;
    QString serial;
    QString location;
    // One adapter in one socket: the port's name, the serial number and the location. A device
    // file made again for it, which may be another node, is the same adapter.
    bool operator==(const Adapter &other) const
    {
        return port.given() == other.port.given() && serial == other.serial &&
               location == other.location;
    }
};

class PortWatcher : public QObject
{
    Q_OBJECT

public:
    // Often enough that a plugged device starts at once to a person's eye, rarely enough that
    // reading the port list costs nothing.
    static constexpr int PollIntervalMs = 500;

    // Without `ports`, every FTDI adapter the source lists; with them, only those ports. A port
    // named by a path is there while its device file is (a pseudo-terminal, or a port of another
    // family, need not be listed); its identity comes from the source's entry for the same device.
    explicit PortWatcher(std::shared_ptr<PortSource> source, const QStringList &ports = {},
                         QObject *parent = nullptr);
    ~PortWatcher() override;

    void setInterval(int ms) { m_timer.setInterval(ms); }

    // Reports what is present now as attached, then watches.
    void start();
    void stop();

    // Reads the ports once and reports what changed since the last poll.
    void poll();

    // The adapters present at the last poll.
    const QList<Adapter> &present() const { return m_present; }
    // Takes the adapter at `port` as gone: the next poll that finds it reports it attached, as
    // a new plug (nothing is reported meanwhile).
    void forget(const QString &port);

    // The adapters the source lists now, as the watcher would report them.
    QList<Adapter> current() const;

    // The adapters behind `ports` among `entries`: the serial number and location of the entry for
    // the same device, none when it is not listed (`listed`, when given, tells which were).
    static QList<Adapter> identify(const std::vector<PortEntry> &entries,
                                   const QList<DevicePort> &ports, QList<bool> *listed = nullptr);

signals:
    void attached(const vostrel::Adapter &adapter);
    void detached(const vostrel::Adapter &adapter);

private:
    std::shared_ptr<PortSource> m_source;
    QStringList m_ports;
    QTimer m_timer;
    QList<Adapter> m_present;
};

} // namespace vostrel
