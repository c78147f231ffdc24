// vostrel-demo: the updater's main job on a built-in simulated setting. The real window runs
// against a firmware server on 127.0.0.1 and a simulated Vostrel device on a pseudo-terminal,
// offered by the port list as an FTDI adapter at 115200 baud. With a display the person clicks
// "Ready to update !"; with --auto (offscreen) the demo clicks, reports every step, label text,
// progress and dialog as it happens, saves a picture of each step and checks that the device
// received exactly the firmware image. --fault adds a NAK burst and a lost ACK.
#include "buildsettings.h"
#include "cli/helpandversion.h"
#include "demo/demooptions.h"
#include "demo/demorun.h"

#include <QApplication>

#include <cstdio>

using namespace vostrel;

int main(int argc, char *argv[])
{
    // Without a display the demo runs offscreen and clicks for the person, also when started by
    // hand without --auto.
    const bool noDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if ((noDisplay || DemoOptions::asksAutomatic(argc, argv)) &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    // No display name: the desktop would append it to the window's caption, which stays the
    // updater's own; the dialogs carry the program's name in their titles.
    QApplication::setApplicationName(QStringLiteral("vostrel-demo"));
    QApplication::setApplicationVersion(QLatin1String(build::Version));

    const DemoOptions options = DemoOptions::parse(QCoreApplication::arguments(), noDisplay);
    if (options.answer)
        return HelpAndVersion::print(*options.answer);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "vostrel-demo: %s\n", qPrintable(options.error));
        return DemoRun::ExitSetupError;
    }
    DemoRun run(options);
    // Queued: the run may end while it starts, before the event loop runs.
    QObject::connect(&run, &DemoRun::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    if (!run.start())
        return DemoRun::ExitSetupError;
    return app.exec();
}
