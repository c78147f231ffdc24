// FormSetup: what the window takes from its surroundings (the user's profile folder, the waits of
// the wizard, the firmware's location, where serial ports come from, the transfer's limits), so
// that tests and the built-in demo can give a temporary folder, a loopback server, a simulated
// device and short waits. The product uses the defaults.
#pragma once

#include "app/userprofile.h"
#include "buildsettings.h"
#include "firmware/firmwaredownload.h"
#include "protocol/xmodemsender.h"
#include "serial/portsource.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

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
    // Period of Timer_Connexion (the port scan) and Timer_Boot (the bootloader wake-up).
    std::chrono::milliseconds timerPeriod{500};
    // Where the firmware file is downloaded from, and how long a silent download may last.
    QUrl firmwareUrl = QUrl(QString::fromUtf8(vostrel::build::FirmwareUrl));
    std::chrono::milliseconds downloadStallTimeout = vostrel::FirmwareDownload::DefaultStallTimeout;
    // Where SerialPortList finds the ports; empty: the operating system's ports.
    std::shared_ptr<vostrel::PortSource> portSource;
    // Limits of the firmware transfer (tries per block, answer timeout, tries of the end).
    vostrel::XmodemSenderConfig transfer;
};
