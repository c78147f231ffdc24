// vostrel-flash: updates the firmware of one Vostrel device or of a rack of them at once, from a
// script or a production line. The firmware is read and loaded once before any port is touched;
// then every port runs its own session on one event loop.
#include "buildsettings.h"
#include "cli/helpandversion.h"
#include "flash/flashoptions.h"
#include "flash/flashtool.h"
#include "flash/standardoutput.h"
#include "flash/terminationsignals.h"

#include <QCoreApplication>
#include <QTimer>

using namespace vostrel;

int main(int argc, char *argv[])
{
    // From the first line written on, a reader that went away (`| head`) ends no write, nor the
    // program.
    StandardOutput out;
    // Ctrl-C, SIGTERM and a hang-up from the first instant: until a port is touched they end the
    // program at once, whatever it is busy with; then they cancel the transfers on the line.
    TerminationSignals termination(FlashTool::interruptedEarlyLine(), FlashTool::ExitInterrupted);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(FlashTool::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(build::Version));

    const FlashCommandLine commandLine = FlashCommandLine::parse(QCoreApplication::arguments());
    switch (commandLine.outcome) {
    case FlashCommandLine::Outcome::Answer:
        return HelpAndVersion::print(commandLine.text);
    case FlashCommandLine::Outcome::UsageError:
        return FlashTool::usageError(commandLine.text, commandLine.options.json, out);
    case FlashCommandLine::Outcome::Run:
        break;
    }
    if (commandLine.options.json)
        termination.setEarlyOutput(FlashTool::interruptedEarlyEvent());

    FlashTool tool(commandLine.options, out);
    QObject::connect(&out, &StandardOutput::gone, &tool, &FlashTool::outputGone);
    QObject::connect(&tool, &FlashTool::updatesStarting, &termination,
                     &TerminationSignals::deliverToEventLoop);
    QObject::connect(&termination, &TerminationSignals::received, &tool, &FlashTool::interrupt);
    QObject::connect(&tool, &FlashTool::finished, &app, &QCoreApplication::exit);
    // From the event loop, so that every ending, the earliest included, reaches exec().
    QTimer::singleShot(0, &tool, &FlashTool::start);
    return app.exec();
}
