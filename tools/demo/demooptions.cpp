/*
 * Reads the command line in two ways: a plain scan of argv for the options that imply a run
 * without a person, and a full parse that fills the options. The parse stops early on an error or
 * a help or version request, leaving the run's fields at their defaults.
 */
#include "demo/demooptions.h"

#include "cli/helpandversion.h"

#include <QCommandLineParser>

namespace vostrel {

bool DemoOptions::asksAutomatic(int argc, char *argv[])
{
    // The same three options make `automatic` true in parse(), so a new option that implies it
    // belongs in both places.
    for (int k = 1; k < argc; ++k)
        if (qstrcmp(argv[k], "--auto") == 0 || qstrcmp(argv[k], "--fault") == 0 ||
            qstrcmp(argv[k], "--interrupt") == 0)
            return true;
    return false;
}

DemoOptions DemoOptions::parse(const QStringList &arguments, bool noDisplay)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Vostrel Firmware Updater on a built-in simulated setting: a firmware server on "
        "127.0.0.1 and a simulated device on a pseudo-terminal. Exit status 0 when the device "
        "received exactly the firmware image, 1 when it did not, 2 when the run timed out, 3 when "
        "the setting could not be started or the options were wrong."));
    const HelpAndVersion answers(parser);
    const QCommandLineOption autoOption(
        QStringLiteral("auto"),
        QStringLiteral("Click for the person, answer the dialogs, report what happens."));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("As --auto, with a burst of NAKs and a lost ACK to show the recovery."));
    const QCommandLineOption interruptOption(
        QStringLiteral("interrupt"),
        QStringLiteral("As --auto; the device's adapter is pulled out in the middle of the "
                       "transfer and plugged in again, and \"Update device\" finishes the device "
                       "left in its bootloader."));
    const QCommandLineOption screenshotsOption(
        QStringLiteral("screenshots"), QStringLiteral("Save a picture of each step in <dir>."),
        QStringLiteral("dir"));
    parser.addOptions({autoOption, faultOption, interruptOption, screenshotsOption});
    DemoOptions options;
    // parse() returns false on a bad command line where process() would end the program, so the
    // caller gets the text and chooses the exit status.
    if (!parser.parse(arguments)) {
        options.error = parser.errorText() + QStringLiteral(" (see --help)");
        return options;
    }
    if (const std::optional<QString> answer = answers.answer()) {
        options.answer = *answer;
        return options;
    }
    options.fault = parser.isSet(faultOption);
    options.interrupt = parser.isSet(interruptOption);
    // --fault or --interrupt alone is enough for an automatic run; --screenshots alone is not,
    // unless there is no display.
    options.automatic = options.fault || options.interrupt || parser.isSet(autoOption) || noDisplay;
    options.screenshots = parser.value(screenshotsOption);
    return options;
}

} // namespace vostrel
