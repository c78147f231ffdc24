// A port source holding a list that tests and the simulated device set and change at run time.
#pragma once

#include "serial/portsource.h"

namespace vostrel {

class StaticPortSource : public PortSource
{
public:
    StaticPortSource() = default;
    explicit StaticPortSource(std::vector<PortEntry> ports) : m_ports(std::move(ports)) {}

    std::vector<PortEntry> ports() const override { return m_ports; }
    void setPorts(std::vector<PortEntry> ports) { m_ports = std::move(ports); }

private:
    std::vector<PortEntry> m_ports;
};

} // namespace vostrel
