// vostrel-devsim: the simulated Vostrel device on a new pseudo-terminal. Prints the terminal's
// path, answers like the device, and writes the firmware image its bootloader received to a file.
#include "buildsettings.h"
#include "devsim/devsimtool.h"

#include <QCoreApplication>

using namespace vostrel;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vostrel-devsim"));
    QCoreApplication::setApplicationVersion(QLatin1String(build::Version));
    const std::optional<DevsimToolOptions> options =
        DevsimToolOptions::parse(QCoreApplication::arguments());
    if (!options)
        return DevsimTool::ExitUsage;
    return DevsimTool(*options).run();
}
