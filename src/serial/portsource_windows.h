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
    // Where Windows keeps what it knows of each device: the FTDI driver's ports under FTDIBUS,
    // other USB serial adapters (CP210x, CDC ACM) under USB; each instance names its port in
    // "Device Parameters\PortName", and a USB device's socket is its LocationInformation
    // (e.g. Port_#0004.Hub_#0003).
    static constexpr char EnumFtdiBusKey[] = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
    static constexpr char EnumUsbKey[] = "SYSTEM\\CurrentControlSet\\Enum\\USB";
    static constexpr char DeviceParametersKey[] = "Device Parameters";
    static constexpr char PortNameValue[] = "PortName";
    static constexpr char LocationValue[] = "LocationInformation";

    // Every value of the key in the registry's order, with its family from the value name and,
    // for a USB adapter, its serial number and location; a key that cannot be opened gives none.
    std::vector<PortEntry> ports() const override;
};

} // namespace vostrel
