// The family of a Windows serial port from its value name under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (e.g. \Device\Serial0, \Device\VCP0, \Device\Silabser0).
#pragma once

#include "serial/portsource.h"

#include <string_view>

namespace vostrel {

// Characters 9 to 11 (counting from 1; fewer when the name is shorter) compared exactly with the
// tags "Ser"/"Stn" (native), "Sil" (CP210x), "VCP" (FTDI) and "Bth" (Bluetooth).
PortFamily familyFromRegistryValueName(std::string_view valueName);

// The port name from a value's text data: everything before the first NUL.
std::string portNameFromRegistryData(std::string_view data);

// The USB serial number in a device's instance path under HKLM\SYSTEM\CurrentControlSet\Enum.
// A USB device that reports a serial number is enumerated under it
// (USB\VID_0403&PID_6001\A6008isP); one that does not gets a name made by Windows, which holds
// '&' (5&2a4e9b2f&0&2): no serial number.
std::string serialFromUsbInstance(std::string_view instance);

// The FTDI driver enumerates each port of an adapter as
// FTDIBUS\VID_0403+PID_6001+<serial><port letter>, the letter A, B, ... naming the channel of a
// multi-port chip. Gives the serial number
// and the USB device's hardware id (VID_0403&PID_6001) under which Enum\USB lists the adapter;
// both empty for a name of another shape or an adapter without a serial number.
struct FtdiBusDevice
{
    std::string serial;
    std::string usbHardwareId;
};
FtdiBusDevice ftdiBusDevice(std::string_view deviceId);

} // namespace vostrel
