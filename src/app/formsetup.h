// FormSetup: what the window takes from its surroundings (the user's profile folder, the waits of
// the wizard, the firmware's location, where serial ports come from, the device sequence's
// timings and the transfer's limits), so that tests and the built-in demo can give a temporary
// folder, a loopback server, a simulated device and short waits. The product uses the defaults.
#pragma once

#include "app/userprofile.h"
#include "app/wizard.h"
#include "buildsettings.h"
#include "net/download.h"
#include "serial/portsource.h"
#include "update/devicesession.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

struct FormSetup
{
    // Returns the user's profile folder, or an empty text when it cannot be determined.
    std::function<QString()> profileFolder = userProfileFolder;
    WizardWaits waits;
    // Where the firmware file is downloaded from, and how long a silent download may last.
    QUrl firmwareUrl = QUrl(QString::fromUtf8(vostrel::build::FirmwareUrl));
    std::chrono::milliseconds downloadStallTimeout = vostrel::Download::DefaultStallTimeout;
    // After this long without a byte of the download, "Load file" and "Download" are offered
    // while the download goes on.
    std::chrono::milliseconds downloadStallOffer{10000};
    // How often a long wait's sign of life (its status line's detail) is brought up to date.
    std::chrono::milliseconds signOfLifePeriod{1000};
    // Where SerialPortList finds the ports; empty: the operating system's ports.
    std::shared_ptr<vostrel::PortSource> portSource;
    // Whether the scan may probe a port it opened; empty: the port's clear-to-send line.
    // Pseudo-terminals have no modem lines, so tests on them answer here.
    std::function<bool(const QString &device)> clearToSend;
    // The device sequence's timings (the scan's and the wake-up's period, the wait after a
    // manual probe) and the transfer's limits (tries per block, answer timeout, tries of the end).
    vostrel::DeviceSessionConfig session;
};
