#include "serial/portopenfailure.h"

#include <QStringList>

namespace vostrel {

using serialplatform::Holders;
using serialplatform::Refusal;

QString PortOpenFailure::namesOf(const Holders &holders)
{
    QStringList programs;
    for (const serialplatform::Holder &holder : holders.programs)
        programs.append(
            QString::fromLatin1(HolderText).arg(holder.program, QString::number(holder.pid)));
    return programs.join(QLatin1String(HolderSeparator));
}

QString PortOpenFailure::openHere(const DevicePort &port, const QString &openedAs)
{
    return QString::fromLatin1(OpenHereText).arg(port.given(), openedAs);
}

QString PortOpenFailure::refused(const DevicePort &port, Refusal refusal)
{
    const QString name = port.name();
    switch (refusal) {
    case Refusal::Gone:
        return QString::fromLatin1(GoneText).arg(name);
    case Refusal::Forbidden:
        return QString::fromLatin1(PermissionText).arg(name);
    case Refusal::NotSerial:
        return QString::fromLatin1(NotSerialText).arg(name);
    case Refusal::Unknown:
        return {};
    case Refusal::Busy:
        break;
    }
    const Holders others = serialplatform::otherHolders(port);
    if (!others.programs.isEmpty())
        return QString::fromLatin1(BusyHeldByText).arg(name, namesOf(others));
    // Every program was looked at and none but this one has it: the mode outlived its holder.
    if (others.sight == Holders::Sight::All && serialplatform::exclusive(port))
        return QString::fromLatin1(StaleExclusiveText).arg(name);
    return QString::fromLatin1(BusyText).arg(name);
}

QString PortOpenFailure::sharedWith(const DevicePort &port)
{
    const Holders others = serialplatform::otherHolders(port);
    return others.programs.isEmpty()
               ? QString()
               : QString::fromLatin1(SharedText).arg(port.name(), namesOf(others));
}

} // namespace vostrel
