#include "flash/portwatcher.h"

#include "serial/seriallayer.h"

#include <QFileInfo>

#include <algorithm>

namespace vostrel {

namespace {
// A port named by a file (Linux); other names (Windows' COMn) are only known to the port source.
constexpr QChar PathStart = u'/';

Adapter adapterOf(const PortEntry &entry, const QString &port)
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

Adapter PortWatcher::identify(const std::vector<PortEntry> &entries, const QString &port,
                              bool *listed)
{
    // The entry of the same device, whatever names the two give it (a link and its target, COM5
    // and com5).
    const QString key = TSerialLayer::deviceKey(port);
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const PortEntry &e) {
        return e.error.empty() && TSerialLayer::deviceKey(QString::fromStdString(e.name)) == key;
    });
    if (listed)
        *listed = found != entries.end();
    return found != entries.end() ? adapterOf(*found, port) : Adapter{port, {}, {}};
}

QList<Adapter> PortWatcher::current() const
{
    const std::vector<PortEntry> entries = m_source->ports();
    QList<Adapter> out;
    if (m_ports.isEmpty()) {
        for (const PortEntry &entry : entries)
            if (isDeviceAdapterPort(entry))
                out.append(adapterOf(entry, QString::fromStdString(entry.name)));
        return out;
    }
    for (const QString &port : m_ports) {
        bool listed = false;
        const Adapter adapter = identify(entries, port, &listed);
        const QString opened = TSerialLayer::openedName(port);
        if (listed || (opened.startsWith(PathStart) && QFileInfo::exists(opened)))
            out.append(adapter);
    }
    return out;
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
