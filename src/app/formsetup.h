// FormSetup: what the window takes from its surroundings (the user's profile folder, the waits of
// the wizard), so that tests can give a temporary folder and short waits.
#pragma once

#include "app/userprofile.h"

#include <QString>
#include <chrono>
#include <functional>

// The pauses between the wizard's steps, which give the device time to settle.
struct WizardWaits
{
    // On entering step 3, before the port of the list is opened.
    std::chrono::milliseconds beforeConnect{1500};
    // After the probe has been written on a manually connected port, before step 4.
    std::chrono::milliseconds afterProbe{1000};
    // On entering step 4, before the device is restarted into its bootloader.
    std::chrono::milliseconds beforeUpdate{500};
};

struct FormSetup
{
    // Returns the user's profile folder, or an empty text when it cannot be determined.
    std::function<QString()> profileFolder = userProfileFolder;
    WizardWaits waits;
};
