// Where the port list finds the serial ports of this computer: one small interface, one
// implementation per operating system, and a fixed list for tests and the simulated device.
// Plain C++ so that the Windows implementation needs nothing but Win32.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vostrel {

// The driver families that the port list can offer.
enum class PortFamily { None, Native, CPX, FTDI, Bluetooth };

struct PortEntry
{
    PortFamily family = PortFamily::None;
    // The name to open, UTF-8 (e.g. /dev/ttyUSB0 or COM4).
    std::string name;
    // When not empty, the port's name could not be read; the list reports this text when it
    // reaches the entry.
    std::string error;
    // The adapter behind the port, where the system tells it (empty otherwise): its USB serial
    // number, and its USB location, the physical socket it is plugged into (on Linux the USB
    // path such as 1-1.4; on Windows the hub and port the driver reports). A station's fixed
    // slots are told apart by the location, its units by the serial number.
    std::string serial{};
    std::string location{};
};

// The Vostrel device is connected through an FTDI USB serial adapter: the updater offers, scans
// and watches the ports of this family and no other.
inline constexpr PortFamily DeviceAdapterFamily = PortFamily::FTDI;
// Whether a listed port is one a device can be on: a port of the device's adapter family whose
// name could be read.
inline bool isDeviceAdapterPort(const PortEntry &entry)
{
    return entry.family == DeviceAdapterFamily && entry.error.empty();
}

class PortSource
{
public:
    virtual ~PortSource() = default;
    // The ports present now, in the system's order.
    virtual std::vector<PortEntry> ports() const = 0;
};

// The source of the platform the program runs on.
std::shared_ptr<PortSource> defaultPortSource();

} // namespace vostrel
