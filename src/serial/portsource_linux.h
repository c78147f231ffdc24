// Serial ports of a Linux computer from sysfs: each tty's driver names its family.
#pragma once

#include "serial/portsource.h"

#include <string>

namespace vostrel {

class LinuxPortSource : public PortSource
{
public:
    static constexpr char SysfsRoot[] = "/sys/class/tty";
    static constexpr char DevRoot[] = "/dev";

    // sysfsRoot lists the ttys (one folder or link per tty); devRoot holds their device files.
    explicit LinuxPortSource(std::string sysfsRoot = SysfsRoot, std::string devRoot = DevRoot);

    // Ports sorted by name, numbers in numeric order (ttyUSB2 before ttyUSB10).
    std::vector<PortEntry> ports() const override;

    // The family of a tty from its name and the last component of its device/driver link
    // (empty when it has none).
    static PortFamily familyOf(const std::string &ttyName, const std::string &driver);

private:
    std::string m_sysfsRoot;
    std::string m_devRoot;
};

} // namespace vostrel
