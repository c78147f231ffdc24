// DemoRig: the simulated setting the updater window runs in for the demo, the end-to-end tests and
// the benchmark: a firmware server on 127.0.0.1, the simulated device on a pseudo-terminal offered
// as an FTDI port, and a temporary folder as the user's profile folder.
#pragma once

#include "app/formsetup.h"
#include "sim/devicesimoptions.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace vostrel {

class DeviceSimulator;
class LoopbackHttpServer;
class StaticPortSource;

struct DemoRigOptions
{
    QByteArray plv;            // the firmware file the server offers
    DeviceSimOptions device;   // how the simulated device behaves
    bool serveFirmware = true; // false: nothing listens at the firmware's address
    bool devicePlugged = true; // false: the port list finds no port until plugIn()
    // The port is offered under a lasting name (a link, as /dev/serial/by-id gives an adapter)
    // that follows the device when its adapter is plugged in again.
    bool lastingName = false;
};

class DemoRig
{
public:
    // The path of the firmware file on the maker's web server.
    static constexpr char FirmwarePath[] = "/uploads/181025/vostrel.plv";

    // Starts the server and the device; throws std::runtime_error when either cannot start.
    explicit DemoRig(const DemoRigOptions &options);
    ~DemoRig();
    DemoRig(const DemoRig &) = delete;
    DemoRig &operator=(const DemoRig &) = delete;

    // What the window takes from this setting: the profile folder, the firmware's address and
    // the port source. Waits, timer periods and transfer limits stay the product's.
    FormSetup formSetup() const;

    // The device's adapter appears in (or leaves) the port list.
    void plugIn();
    void unplug();

    QString profileFolder() const { return m_profile.path(); }
    QUrl firmwareUrl() const { return m_firmwareUrl; }
    // The port the window is offered: the lasting name when there is one.
    QString portPath() const;
    DeviceSimulator &device() { return *m_device; }
    LoopbackHttpServer *server() { return m_server.get(); }

private:
    QTemporaryDir m_profile;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<DeviceSimulator> m_device;
    std::shared_ptr<StaticPortSource> m_ports;
    QUrl m_firmwareUrl;
};

} // namespace vostrel
