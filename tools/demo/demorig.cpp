#include "demo/demorig.h"

#include "sim/devicesimulator.h"
#include "sim/loopbackhttpserver.h"
#include "sim/staticportsource.h"

#include <QHostAddress>
#include <QTcpServer>

#include <stdexcept>

namespace vostrel {

namespace {

// The name udev gives an FTDI adapter in /dev/serial/by-id.
constexpr char LastingName[] = "usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0";

// An address on 127.0.0.1 where nothing listens: a port the system just gave out and took back.
QUrl refusedUrl(const QString &path)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        throw std::runtime_error("demo: cannot find a free port on 127.0.0.1");
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}

// The device's options, with its lasting name in the profile folder when one is asked for.
DeviceSimOptions withLink(const DemoRigOptions &options, const QString &folder)
{
    DeviceSimOptions device = options.device;
    if (options.lastingName)
        device.link = folder + QLatin1Char('/') + QLatin1String(LastingName);
    return device;
}

} // namespace

DemoRig::DemoRig(const DemoRigOptions &options)
    : m_device(std::make_unique<DeviceSimulator>(withLink(options, m_profile.path()))),
      m_ports(std::make_shared<StaticPortSource>())
{
    if (!m_profile.isValid())
        throw std::runtime_error("demo: cannot create a temporary profile folder");
    const QString path = QString::fromLatin1(FirmwarePath);
    if (options.serveFirmware) {
        m_server = std::make_unique<LoopbackHttpServer>();
        m_server->serve(path, 200, options.plv);
        m_firmwareUrl = m_server->url(path);
    } else {
        m_firmwareUrl = refusedUrl(path);
    }
    if (options.devicePlugged)
        plugIn();
    m_device->start();
}

DemoRig::~DemoRig()
{
    m_device->stop();
}

FormSetup DemoRig::formSetup() const
{
    FormSetup setup;
    const QString profile = m_profile.path();
    setup.profileFolder = [profile] { return profile; };
    setup.firmwareUrl = m_firmwareUrl;
    setup.portSource = m_ports;
    return setup;
}

void DemoRig::plugIn()
{
    m_ports->setPorts({PortEntry{PortFamily::FTDI, portPath().toStdString(), {}}});
}

void DemoRig::unplug()
{
    m_ports->setPorts({});
}

QString DemoRig::portPath() const
{
    return m_device->linkPath().isEmpty() ? m_device->portPath() : m_device->linkPath();
}

} // namespace vostrel
