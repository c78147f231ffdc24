#include "serial/portopenfailure.h"

#include "text/showntext.h"

#include <QStringList>

namespace vostrel {

using serialplatform::Holders;
using serialplatform::Refusal;

QString PortOpenFailure::namesOf(const Holders &holders)
{
    QStringList programs;
    // A program names itself: its name is outside text.
    for (const serialplatform::Holder &holder : holders.programs)
        programs.append(QString::fromLatin1(HolderText)
                            .arg(shownText(holder.program), QString::number(holder.pid)));
    return programs.join(QLatin1String(HolderSeparator));
}

QString PortOpenFailure::openHere(const DevicePort &port, const QString &openedAs)
{
    return QString::fromLatin1(OpenHereText).arg(port.given(), openedAs);
}

QString PortOpenFailure::heldBy(const DevicePort &port, const Holders &holders)
{
    return QString::fromLatin1(BusyHeldByText).arg(port.name(), namesOf(holders));
}

QString PortOpenFailure::refused(const DevicePort &port, Refusal refusal, Holders::Sight sight)
{
    const QString &name = port.name();
    switch (refusal) {
    case Refusal::Gone:
        return QString::fromLatin1(GoneText).arg(name) +
               serialplatform::foreignNameHint(port.given());
    case Refusal::Forbidden:
        return QString::fromLatin1(PermissionText).arg(name);
    case Refusal::NotSerial:
        return QString::fromLatin1(NotSerialText).arg(name);
    case Refusal::Unknown:
        return {};
    case Refusal::Busy:
        break;
    }
    // No program that the look could see has it open. Where it saw every one, the open was
    // the superuser's, whom a line's exclusive mode does not refuse: a lock refused it.
    switch (sight) {
    case Holders::Sight::Partial:
        return QString::fromLatin1(serialplatform::exclusive(port) ? ExclusiveUnseenText
                                                                   : BusyUnseenText)
            .arg(name);
    case Holders::Sight::All:
    case Holders::Sight::None:
        break;
    }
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
