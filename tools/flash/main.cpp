// vostrel-flash: updates the firmware of one Vostrel device or of a rack of them at once, from a
// script or a production line. The firmware is read and loaded once before any port is touched;
// then every port runs its own session on one event loop.
#include "buildsettings.h"
#include "firmware/firmwareimage.h"
#include "flash/flashfirmware.h"
#include "flash/flashreport.h"
#include "flash/flashrun.h"
#include "flash/terminationsignals.h"
#include "net/firmwaredownload.h"
#include "serial/portsource.h"
#include "serial/portsource_linux.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <optional>

#if defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace vostrel;

namespace {

constexpr char ProgramName[] = "vostrel-flash";

enum ExitCode {
    ExitUpdated = 0,
    ExitSomeFailed = 1,
    ExitUsage = 2, // usage, file, download or passphrase error: nothing was sent
    ExitInterrupted = 130,
};

// Driver families as --list names them.
constexpr char FamilyFTDI[] = "FTDI";
constexpr char FamilyCP210x[] = "CP210x";
constexpr char FamilyNative[] = "native";
constexpr char FamilyBluetooth[] = "Bluetooth";
constexpr char FamilyOther[] = "other";

// Messages on standard error, after "vostrel-flash: ".
constexpr char NoPortText[] = "no PORT given and no FTDI port found (see --list)";
constexpr char FileAndUrlText[] = "--file and --url exclude each other (see --help)";
constexpr char SeeHelpText[] = " (see --help)";
constexpr char InterruptedEarlyText[] = "interrupted before any port was opened";
constexpr char DownloadFailedText[] = "the download from %1 failed: %2";
// The built-in address is a build setting and is never printed; its host neither.
constexpr char BuiltInAddressText[] = "the built-in address";
constexpr char ServerText[] = "the server";

constexpr char Description[] =
    "Updates the firmware of Vostrel devices over their serial ports, several at once.\n"
    "\n"
    "PORT is a serial port: a path is used as given (a symbolic link to a pseudo-terminal\n"
    "works), a bare name such as ttyUSB0 means /dev/ttyUSB0. With several ports all are\n"
    "updated at once; a failing device does not disturb the others. Without PORT every FTDI\n"
    "port that --list shows is updated.\n"
    "\n"
    "The firmware is read (--file) or downloaded (--url, default: the built-in address) and\n"
    "loaded once, with the updater window's loader and checks, before any port is touched.\n"
    "A name ending in .plv (the file's, or the URL's path) is read as encrypted and decrypted\n"
    "with the built-in passphrase (or --passphrase-file); anything else as plain Intel HEX,\n"
    "unless --encrypted is given.\n"
    "\n"
    "Each port: open (115200 baud 8N1), probe, restart into the bootloader, wake-up (\"TE\"\n"
    "until \"C\"), the acknowledged XMODEM-CRC transfer, end of transmission. A device that\n"
    "does not answer the probe within 2 s may still sit in its bootloader after an\n"
    "interrupted update: it is woken directly, and fails with \"no answer to the probe or the\n"
    "wake-up\" only when that goes unanswered too.\n"
    "\n"
    "Output: on a terminal one line per port with a progress bar, redrawn in place; otherwise\n"
    "one line per event (progress every 10 %). At the end a summary: port, result (updated,\n"
    "failed, incomplete), time, reason. Errors go to standard error.\n"
    "\n"
    "--json writes one JSON object per line to standard output instead: every object has\n"
    "\"event\"; port events also \"port\" and \"time\" (seconds since the start):\n"
    "  firmware            \"blocks\", \"source\" (before any port is opened)\n"
    "  opened              the port is open and probed\n"
    "  probe-reply         the device answered the probe\n"
    "  waiting-bootloader  the device was restarted, or is woken in its bootloader\n"
    "  bootloader          the bootloader asked for the firmware\n"
    "  progress            \"blocks\" acknowledged of \"total\" (once per whole percent)\n"
    "  done                updated; \"seconds\"\n"
    "  failed              \"reason\", \"seconds\"\n"
    "  summary             last: \"ports\" (each \"port\", \"result\", \"reason\", \"seconds\"),\n"
    "                      \"updated\", \"total\", \"interrupted\"\n"
    "\n"
    "Ctrl-C or SIGTERM: every transfer still running is cancelled on the line (CAN CAN),\n"
    "every port is closed and the summary says which devices are incomplete.\n"
    "\n"
    "Exit status:\n"
    "  0    every device was updated\n"
    "  1    at least one device failed (the others still finished)\n"
    "  2    usage, firmware file, download or passphrase error (nothing was sent)\n"
    "  130  interrupted (Ctrl-C or SIGTERM)";

void printError(const QString &message)
{
    const QByteArray line =
        (QLatin1String(ProgramName) + QStringLiteral(": ") + message + u'\n').toLocal8Bit();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString familyName(PortFamily family)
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
        break;
    }
    return QLatin1String(FamilyOther);
}

int terminalColumns()
{
#if defined(Q_OS_UNIX)
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}

bool stdoutIsTerminal()
{
#if defined(Q_OS_UNIX)
    return ::isatty(STDOUT_FILENO) == 1;
#else
    return false;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(build::Version));

    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(Description));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PORT"),
                                 QStringLiteral("Serial port to update (see above)."),
                                 QStringLiteral("[PORT ...]"));
    const QCommandLineOption fileOption(
        QStringLiteral("file"),
        QStringLiteral("Take the firmware from <F> (.plv: encrypted; otherwise plain Intel HEX) "
                       "instead of downloading it."),
        QStringLiteral("F"));
    const QCommandLineOption urlOption(
        QStringLiteral("url"),
        QStringLiteral("Download the firmware from <URL> instead of the built-in address."),
        QStringLiteral("URL"));
    const QCommandLineOption encryptedOption(
        QStringLiteral("encrypted"),
        QStringLiteral("Read the firmware as encrypted (.plv) whatever its name."));
    const QCommandLineOption passphraseOption(
        QStringLiteral("passphrase-file"),
        QStringLiteral("Decrypt with the passphrase in the first line of <F> instead of the "
                       "built-in one. Passphrases are never printed."),
        QStringLiteral("F"));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral("Print the serial ports found (name and family), one a line, and exit."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Machine-readable output: one JSON object per line (see above)."));
    // Where the port list looks: a fake sysfs tree and device folder, for tests.
    QCommandLineOption sysfsOption(QStringLiteral("sysfs-root"), QString(), QStringLiteral("DIR"));
    sysfsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption devOption(QStringLiteral("dev-root"), QString(), QStringLiteral("DIR"));
    devOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({fileOption, urlOption, encryptedOption, passphraseOption, listOption,
                       jsonOption, sysfsOption, devOption});

    if (!parser.parse(QCoreApplication::arguments())) {
        printError(parser.errorText() + QLatin1String(SeeHelpText));
        return ExitUsage;
    }
    if (parser.isSet(helpOption))
        parser.showHelp(ExitUpdated);
    if (parser.isSet(versionOption))
        parser.showVersion();

    const bool json = parser.isSet(jsonOption);
    QFile out;
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);

    // ---- The ports ---------------------------------------------------------------------------
    std::shared_ptr<PortSource> source = defaultPortSource();
#if !defined(Q_OS_WIN)
    if (parser.isSet(sysfsOption) || parser.isSet(devOption))
        source = std::make_shared<LinuxPortSource>(
            parser.isSet(sysfsOption) ? parser.value(sysfsOption).toStdString()
                                      : std::string(LinuxPortSource::SysfsRoot),
            parser.isSet(devOption) ? parser.value(devOption).toStdString()
                                    : std::string(LinuxPortSource::DevRoot));
#endif
    if (parser.isSet(listOption)) {
        for (const PortEntry &entry : source->ports()) {
            const QString name = QString::fromStdString(entry.name);
            if (!entry.error.empty()) {
                printError(QString::fromStdString(entry.error));
                continue;
            }
            if (json)
                out.write(
                    QJsonDocument(QJsonObject{{QStringLiteral("port"), name},
                                              {QStringLiteral("family"), familyName(entry.family)}})
                        .toJson(QJsonDocument::Compact) +
                    '\n');
            else
                out.write(
                    (name + QStringLiteral("  ") + familyName(entry.family) + u'\n').toLocal8Bit());
        }
        return ExitUpdated;
    }

    QStringList ports;
    for (const QString &port : parser.positionalArguments())
        if (!ports.contains(port))
            ports.append(port);
    if (ports.isEmpty()) {
        for (const PortEntry &entry : source->ports())
            if (entry.family == PortFamily::FTDI && entry.error.empty())
                ports.append(QString::fromStdString(entry.name));
        if (ports.isEmpty()) {
            printError(QLatin1String(NoPortText));
            return ExitUsage;
        }
    }

    // ---- The firmware ------------------------------------------------------------------------
    if (parser.isSet(fileOption) && parser.isSet(urlOption)) {
        printError(QLatin1String(FileAndUrlText));
        return ExitUsage;
    }
    QByteArray passphrase(build::FirmwarePassphrase);
    try {
        if (parser.isSet(passphraseOption))
            passphrase = FlashFirmware::passphraseFromFile(parser.value(passphraseOption));
    } catch (const FlashFirmware::Error &e) {
        printError(QString::fromUtf8(e.what()));
        return ExitUsage;
    }
    const bool forceEncrypted = parser.isSet(encryptedOption);

    TerminationSignals signalWatcher;
    FlashReport report(
        json ? FlashReport::Mode::Json
             : (stdoutIsTerminal() ? FlashReport::Mode::Terminal : FlashReport::Mode::Plain),
        out, terminalColumns());
    std::unique_ptr<FlashRun> run;
    std::unique_ptr<FirmwareDownload> download;

    auto startRun = [&](const QByteArray &image, const QString &source) {
        report.firmware(image.size() / FirmwareImage::BlockBytes, source);
        run = std::make_unique<FlashRun>(ports, image, report);
        QObject::connect(run.get(), &FlashRun::finished, &app, [&] {
            report.summary(run->results(), run->wasInterrupted());
            QCoreApplication::exit(run->wasInterrupted() ? ExitInterrupted
                                   : run->allUpdated()   ? ExitUpdated
                                                         : ExitSomeFailed);
        });
        run->start();
    };
    auto loadAndStart = [&](auto &&load, const QString &source) {
        QByteArray image;
        try {
            image = load();
        } catch (const FlashFirmware::Error &e) {
            printError(QString::fromUtf8(e.what()));
            QCoreApplication::exit(ExitUsage);
            return;
        }
        startRun(image, source);
    };

    QObject::connect(&signalWatcher, &TerminationSignals::received, &app, [&](int) {
        if (run && !run->isFinished()) {
            run->interrupt();
            return;
        }
        if (!run) {
            // Still fetching the firmware: nothing was sent.
            download.reset();
            printError(QLatin1String(InterruptedEarlyText));
            QCoreApplication::exit(ExitInterrupted);
        }
    });

    if (parser.isSet(fileOption)) {
        const QString path = parser.value(fileOption);
        QMetaObject::invokeMethod(
            &app,
            [&, path] {
                loadAndStart(
                    [&] {
                        return FlashFirmware::loadFile(
                            path, forceEncrypted || FlashFirmware::isEncryptedName(path),
                            passphrase);
                    },
                    path);
            },
            Qt::QueuedConnection);
    } else {
        const bool builtIn = !parser.isSet(urlOption);
        const QUrl url = builtIn ? QUrl(QString::fromLatin1(build::FirmwareUrl))
                                 : QUrl::fromUserInput(parser.value(urlOption));
        const QString shown = builtIn ? QLatin1String(BuiltInAddressText) : url.toDisplayString();
        const QString name = builtIn ? QFileInfo(url.path()).fileName() : shown;
        download = std::make_unique<FirmwareDownload>(url);
        QObject::connect(download.get(), &FirmwareDownload::succeeded, &app,
                         [&, name, shown, url](const QByteArray &body) {
                             loadAndStart(
                                 [&] {
                                     return FlashFirmware::loadBytes(
                                         body, name,
                                         forceEncrypted ||
                                             FlashFirmware::isEncryptedName(url.path()),
                                         passphrase);
                                 },
                                 shown);
                         });
        QObject::connect(download.get(), &FirmwareDownload::failed, &app,
                         [&, shown, url, builtIn](QString reason) {
                             if (builtIn)
                                 reason.replace(url.host(), QLatin1String(ServerText));
                             printError(QString::fromLatin1(DownloadFailedText).arg(shown, reason));
                             QCoreApplication::exit(ExitUsage);
                         });
        download->start();
    }
    return app.exec();
}
