#include "flash/portwatcher.h"

#include <optional>

namespace vostrel {

namespace {
Adapter adapterOf(const PortEntry &entry, const DevicePort &port)
{
    return {port, QString::fromStdString(entry.serial), QString::fromStdString(entry.location)};
}
} // namespace

PortWatcher::PortWatcher(std::shared_ptr<PortSource> source, const QStringList &ports,
                         QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_ports(ports)
{
    m_timer.setInterval(PollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::poll);
}

PortWatcher::~PortWatcher() = default;

void PortWatcher::start()
{
    poll();
    m_timer.start();
}

void PortWatcher::stop()
{
    m_timer.stop();
}

QList<Adapter> PortWatcher::identify(const std::vector<PortEntry> &entries,
                                     const QList<DevicePort> &ports, QList<bool> *listed)
{
    // The entries' devices, looked up only when a port is not listed by its own name or by the
    // file it leads to (a second device file of one device).
    std::vector<std::optional<DevicePort>> devices(entries.size());
    QList<Adapter> out;
    for (const DevicePort &port : ports) {
        std::size_t found = 0;
        for (; found < entries.size(); ++found) {
            const PortEntry &entry = entries[found];
            if (!entry.error.empty())
                continue;
            const QString name = QString::fromStdString(entry.name);
            if (name == port.opened() || name == port.file())
                break;
        }
        for (std::size_t i = 0; found == entries.size() && i < entries.size(); ++i) {
            if (!entries[i].error.empty())
                continue;
            if (!devices[i])
                devices[i] = DevicePort::resolve(QString::fromStdString(entries[i].name));
            if (devices[i]->sameDevice(port))
                found = i;
        }
        const bool isListed = found < entries.size();
        if (listed)
            listed->append(isListed);
        out.append(isListed ? adapterOf(entries[found], port) : Adapter{port, {}, {}});
    }
    return out;
}

QList<Adapter> PortWatcher::current() const
{
    const std::vector<PortEntry> entries = m_source->ports();
    QList<Adapter> out;
    if (m_ports.isEmpty()) {
        for (const PortEntry &entry : entries)
            if (isDeviceAdapterPort(entry))
                out.append(
                    adapterOf(entry, DevicePort::resolve(QString::fromStdString(entry.name))));
        return out;
    }
    // The ports named are looked up at each poll: what a name leads to changes as adapters come
    // and go.
    QList<DevicePort> ports;
    for (const QString &name : m_ports)
        ports.append(DevicePort::resolve(name));
    QList<bool> listed;
    const QList<Adapter> adapters = identify(entries, ports, &listed);
    // A port named by a file is there while the file is; other names (Windows' COMn) are only
    // known to the port source.
    for (qsizetype i = 0; i < adapters.size(); ++i)
        if (listed[i] || adapters[i].port.fileExists())
            out.append(adapters[i]);
    return out;
}

void PortWatcher::forget(const QString &port)
{
    m_present.removeIf([&](const Adapter &adapter) { return adapter.port.given() == port; });
}

void PortWatcher::poll()
{
    const QList<Adapter> now = current();
    const QList<Adapter> before = m_present;
    m_present = now;
    // An adapter whose port stays but whose identity changed was swapped between two polls: the
    // old one went, a new one came.
    for (const Adapter &old : before)
        if (!now.contains(old))
            emit detached(old);
    for (const Adapter &adapter : now)
        if (!before.contains(adapter))
            emit attached(adapter);
}

} // namespace vostrel
