// Writes the demo firmware image as an Intel HEX file at build time: makedemohex OUT.hex [BYTES].
#include "buildsettings.h"
#include "cli/helpandversion.h"
#include "files/outputfile.h"
#include "sim/demofirmware.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {
constexpr char ProgramName[] = "makedemohex";
constexpr int ExitUsage = 2;

// Prints the reason under the program's name and returns the exit code, so main can end with one
// "return fail(...)". A failed write ends with the same code 2 as a wrong argument.
int fail(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(message));
    return ExitUsage;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(vostrel::build::Version));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the made-up firmware image of the demo as a plain Intel HEX file "
                       "(records of 16 bytes from address 0, CR LF line ends). OUT.hex is "
                       "written whole or not at all."));
    const vostrel::HelpAndVersion answers(parser);
    parser.addPositionalArgument(QStringLiteral("OUT.hex"), QStringLiteral("The file to write."));
    parser.addPositionalArgument(QStringLiteral("BYTES"),
                                 QStringLiteral("The image's size in bytes (default %1).")
                                     .arg(vostrel::DemoFirmware::DemoImageBytes),
                                 QStringLiteral("[BYTES]"));
    // parse() only records a problem and leaves the exit to main. The error is looked at before
    // the answers, so an unknown option next to --help still ends in the error.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText() + QStringLiteral(" (see --help)"));
    if (const std::optional<QString> answer = answers.answer())
        return vostrel::HelpAndVersion::print(*answer);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty() || arguments.size() > 2)
        return fail(QStringLiteral("give OUT.hex and at most BYTES (see --help)"));
    qint64 bytes = vostrel::DemoFirmware::DemoImageBytes;
    if (arguments.size() == 2) {
        bool ok = false;
        // Text that is no whole number, such as "12k", or one too large for 64 bits clears ok; "0"
        // and "-5" convert but fail the range check.
        bytes = arguments[1].toLongLong(&ok);
        if (!ok || bytes <= 0)
            return fail(QStringLiteral("BYTES must be a number above 0, not %1").arg(arguments[1]));
    }
    try {
        // makeHex() finishes before writeWhole() is entered, so the whole image exists in memory
        // before the output is touched. Only OutputFile::Error is turned into a message here.
        vostrel::OutputFile::writeWhole(arguments[0], vostrel::DemoFirmware::makeHex(bytes));
    } catch (const vostrel::OutputFile::Error &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return 0;
}
