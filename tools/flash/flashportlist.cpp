/*
 * Turns a port source's entries into the printed listing and into the names of the ports an update
 * takes by default. source() picks where entries come from, and the object shares ownership of
 * that source. print() and ftdiPorts() each ask it for its ports anew, so two calls can differ
 * when an adapter comes or goes between them. Text is escaped or cut only for printing;
 * ftdiPorts() passes names on unchanged.
 */
#include "flash/flashportlist.h"

#include "text/showntext.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

#if !defined(Q_OS_WIN)
#include "serial/portsource_linux.h"
#endif

namespace vostrel {

// One given root is enough to choose the Linux source, and the other then falls back to its system
// default: a sysfsRoot of /tmp/sys with an empty devRoot reads the fake tree but the real device
// folder. On Windows both are ignored.
std::shared_ptr<PortSource> FlashPortList::source(const QString &sysfsRoot, const QString &devRoot)
{
#if !defined(Q_OS_WIN)
    if (!sysfsRoot.isEmpty() || !devRoot.isEmpty())
        return std::make_shared<LinuxPortSource>(
            sysfsRoot.isEmpty() ? std::string(LinuxPortSource::SysfsRoot) : sysfsRoot.toStdString(),
            devRoot.isEmpty() ? std::string(LinuxPortSource::DevRoot) : devRoot.toStdString());
#else
    Q_UNUSED(sysfsRoot);
    Q_UNUSED(devRoot);
#endif
    return defaultPortSource();
}

FlashPortList::FlashPortList(std::shared_ptr<PortSource> source) : m_source(std::move(source)) {}

QString FlashPortList::familyName(PortFamily family)
{
    switch (family) {
    case PortFamily::FTDI:
        return QLatin1String(FamilyFTDI);
    case PortFamily::CPX:
        return QLatin1String(FamilyCP210x);
    case PortFamily::Native:
        return QLatin1String(FamilyNative);
    case PortFamily::Bluetooth:
        return QLatin1String(FamilyBluetooth);
    case PortFamily::None:
        // None leaves the switch and gets the same name as a value outside the enumeration.
        break;
    }
    return QLatin1String(FamilyOther);
}

void FlashPortList::print(QIODevice &out, bool json,
                          const std::function<void(const QString &)> &error) const
{
    for (const PortEntry &entry : m_source->ports()) {
        // What the system says of a port is outside text: shown escaped (JSON escapes it itself).
        const auto shown = [json](const std::string &text) {
            return shownText(QString::fromStdString(text), ShownTextMaxLength, !json);
        };
        const QString name = shown(entry.name);
        if (!entry.error.empty()) {
            error(QString::fromStdString(entry.error));
            continue;
        }
        const QString serial = shown(entry.serial);
        const QString location = shown(entry.location);
        // The JSON object carries all four keys even when serial or location is empty; the text
        // line below leaves the empty ones out.
        if (json) {
            out.write(
                QJsonDocument(QJsonObject{{QStringLiteral("port"), name},
                                          {QStringLiteral("family"), familyName(entry.family)},
                                          {QStringLiteral("serial"), serial},
                                          {QStringLiteral("location"), location}})
                    .toJson(QJsonDocument::Compact) +
                '\n');
            continue;
        }
        QString line = name + QStringLiteral("  ") + familyName(entry.family);
        if (!serial.isEmpty())
            line += QString::fromLatin1(SerialText).arg(serial);
        if (!location.isEmpty())
            line += QString::fromLatin1(LocationText).arg(location);
        // Text goes out in the locale's encoding, while Qt writes the JSON above as UTF-8.
        out.write((line + u'\n').toLocal8Bit());
    }
}

QStringList FlashPortList::ftdiPorts() const
{
    QStringList ports;
    for (const PortEntry &entry : m_source->ports())
        if (isDeviceAdapterPort(entry))
            ports.append(QString::fromStdString(entry.name));
    return ports;
}

} // namespace vostrel
