/*
 * Filters one snapshot of the source's ports by family and announces the outcome through
 * changed(), on the failing path too.
 */
#include "serial/portlist.h"

#include <stdexcept>

namespace vostrel {

PortList::PortList(std::shared_ptr<PortSource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{}

QStringList PortList::names() const
{
    QStringList names;
    for (const PortEntry &entry : m_entries)
        names << QString::fromStdString(entry.name);
    return names;
}

void PortList::detectDeviceAdaptersOnly()
{
    m_detectNativePort = DeviceAdapterFamily == PortFamily::Native;
    m_detectCPX = DeviceAdapterFamily == PortFamily::CPX;
    m_detectFTDI = DeviceAdapterFamily == PortFamily::FTDI;
    m_detectBluetooth = DeviceAdapterFamily == PortFamily::Bluetooth;
}

void PortList::refresh()
{
    // Read before m_entries is cleared, so a source that throws leaves the old list in place; a
    // null source gives an empty list.
    const std::vector<PortEntry> present = m_source ? m_source->ports() : std::vector<PortEntry>{};
    const std::pair<bool, PortFamily> passes[] = {
        {m_detectNativePort, PortFamily::Native},
        {m_detectCPX, PortFamily::CPX},
        {m_detectFTDI, PortFamily::FTDI},
        {m_detectBluetooth, PortFamily::Bluetooth},
    };
    m_entries.clear();
    // One pass per family groups the result: FTDI a, CPX b, FTDI c come out as b, a, c.
    for (const auto &[enabled, family] : passes) {
        if (!enabled)
            continue;
        for (const PortEntry &entry : present) {
            if (entry.family != family)
                continue;
            if (!entry.error.empty()) {
                // Has to come before the throw, which skips the emit at the end.
                emit changed(false);
                throw std::runtime_error(entry.error);
            }
            m_entries.push_back(entry);
        }
    }
    emit changed(true);
}

} // namespace vostrel
