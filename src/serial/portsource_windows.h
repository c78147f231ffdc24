// Serial ports of a Windows computer from the registry key in which Windows lists the serial
// devices that are present.
#pragma once

#include "serial/portsource.h"

namespace vostrel {

class WindowsPortSource : public PortSource
{
public:
    static constexpr char SerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    static constexpr char InvalidDataPrefix[] = "Invalid data type for '";
    static constexpr char InvalidDataSuffix[] = "'";

    // Every value of the key in the registry's order, with its family from the value name; a
    // key that cannot be opened gives none.
    std::vector<PortEntry> ports() const override;
};

} // namespace vostrel
