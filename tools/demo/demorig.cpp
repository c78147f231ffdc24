#include "demo/demorig.h"

#include "devsim/devicesimulator.h"
#include "loopbackhttpserver.h"
#include "serial/staticportsource.h"

#include <QHostAddress>
#include <QTcpServer>

#include <stdexcept>

namespace vostrel {

namespace {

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

} // namespace

DemoRig::DemoRig(const DemoRigOptions &options)
    : m_device(std::make_unique<DeviceSimulator>(options.device)),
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
    m_ports->setPorts({PortEntry{PortFamily::FTDI, m_device->portPath().toStdString(), {}}});
}

void DemoRig::unplug()
{
    m_ports->setPorts({});
}

QString DemoRig::portPath() const
{
    return m_device->portPath();
}

} // namespace vostrel
