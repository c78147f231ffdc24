// Why a serial port did not open, said so that a technician knows what to do: the device file
// is gone, the user may not open it, or another program has it open (named where the system tells
// who), or none that this one can see does and the line is in exclusive mode.
#pragma once

#include "serial/deviceport.h"
#include "serial/serialplatform.h"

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
    static constexpr char BusyUnseenText[] =
        "busy: another program holds %1, one that this program cannot see (another user's, or "
        "one outside its container); close it (or wait for it to end) and try again";
    static constexpr char BusyHeldByText[] =
        "busy: %1 is open in %2; close it (or wait for it to end) and try again";
    static constexpr char HolderText[] = "%1 (pid %2)";
    static constexpr char HolderSeparator[] = ", ";
    static constexpr char ExclusiveUnseenText[] =
        "busy: %1 is in exclusive mode, yet no program that this one can see has it open: one "
        "of another user (or outside this program's container) holds it, or the program that "
        "set the mode ended without releasing the line (a killed program leaves a "
        "pseudo-terminal so while its other side stays open); close that program, or unplug the "
        "adapter and plug it in again";
    static constexpr char OpenHereText[] =
        "busy: this program has %1 open already (as %2): give each device once";
    // Added to "no answer" when other programs have the line open too.
    static constexpr char SharedText[] =
        "; %1 is also open in %2, which may have taken the device's answers: close it and try "
        "again";
    static constexpr char NotSerialText[] = "%1 is not a serial port";

    // This program has the device open already, as `openedAs`.
    static QString openHere(const DevicePort &port, const QString &openedAs);
    // Other programs have the device open.
    static QString heldBy(const DevicePort &port, const serialplatform::Holders &holders);
    // The system refused the open (`refusal`, see serialplatform::whyRefused), after a look at
    // the other programs that found none with the given sight. Empty when nothing explains it.
    static QString refused(const DevicePort &port, serialplatform::Refusal refusal,
                           serialplatform::Holders::Sight sight);
    // The programs other than this one that have the device open, as SharedText says them; empty
    // when there are none (or the system does not tell).
    static QString sharedWith(const DevicePort &port);

private:
    // "cat (pid 4711), minicom (pid 88)".
    static QString namesOf(const serialplatform::Holders &holders);
};

} // namespace vostrel
