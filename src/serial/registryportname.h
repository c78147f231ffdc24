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

} // namespace vostrel
