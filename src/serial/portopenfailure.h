// Why a serial port did not open, said so that a technician knows what to do: the device file
// is gone, the user may not open it, or another program holds it.
#pragma once

#include <QString>

namespace vostrel {

class PortOpenFailure
{
public:
    static constexpr char GoneText[] =
        "no such device: %1 does not exist (is the adapter plugged in?)";
    static constexpr char PermissionText[] =
        "permission denied on %1: add the user to the dialout group and log in again, or "
        "install the udev rule for the adapter";
    static constexpr char BusyText[] =
        "busy: another program holds %1; close it (or wait for it to end) and try again";
    static constexpr char NotSerialText[] = "%1 is not a serial port";

    // The reason for `device` (as given on the command line), found by looking at its device
    // file; `fallback` (what the serial port said) when none of the above explains it.
    static QString reason(const QString &device, const QString &fallback);
};

} // namespace vostrel
