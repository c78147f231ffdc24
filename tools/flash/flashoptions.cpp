/*
 * Turns the command line of vostrel-flash into one of three outcomes: a usage error with its
 * message, a text to print for help or version, or the options to run with. The constants and help
 * text come first, and parse() then registers the options, splits the arguments, and checks them
 * from the general to the particular: repeated and empty values, then each value's range or form,
 * then options that contradict each other. Errors are returned as values, so the caller decides
 * how to show them and how the program ends.
 */
#include "flash/flashoptions.h"

#include "cli/helpandversion.h"
#include "net/download.h"
#include "protocol/xmodemsender.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace vostrel {

namespace {

constexpr char FileAndUrlText[] = "--file and --url exclude each other (see --help)";
// %1 is the address as the user typed it, not the URL made from it, so that it can be recognised
// in the message.
constexpr char UrlSchemeText[] =
    "--url takes an http or https address, not %1; a local file is --file's (see --help)";
// For messages that do not carry the hint themselves: the parser's own error texts and the one of
// --minimum-answer-ms. The other texts here already end with it.
constexpr char SeeHelpText[] = " (see --help)";
constexpr char ListTakesNoPortText[] = "--list takes no PORT (see --help)";
constexpr char BadSha256Text[] =
    "--expect-sha256 takes the SHA-256 of the image: 64 hexadecimal digits, as plvtool image "
    "prints them (see --help)";
// A SHA-256 has 256 bits and a hexadecimal digit holds 4 of them: 256 / 4 = 64 digits.
constexpr int Sha256Digits = 64;
// %1 is the option with its dashes and %2 how often it was given: two --file options read "--file
// is given 2 times: give it once (see --help)".
constexpr char GivenTwiceText[] = "%1 is given %2 times: give it once (see --help)";
// %2 is the option's value name in angle brackets, as the help shows it: "--url=" reads "--url is
// given an empty <URL> (see --help)".
constexpr char EmptyValueText[] = "%1 is given an empty %2 (see --help)";
constexpr char PortTwiceText[] = "PORT %1 is given twice: give each port once (see --help)";
// Filled in the order option, least, most, given text: --tries 0 reads "--tries takes a whole
// number from 1 to 100, not 0 (see --help)".
constexpr char NumberText[] = "%1 takes a whole number from %2 to %3, not %4 (see --help)";
constexpr char CountWithoutWatchText[] = "--count is a station's: it takes --watch (see --help)";
// A batch larger than a working day's production is a typing error.
constexpr int MostCount = 100000;
// A block of 133 bytes takes 11.5 ms on the line at 115200 baud, and the device checks it before
// it answers; ten minutes is no answer.
constexpr int LeastBlockTimeoutMs = 100;
// Ten minutes: 600000 ms / 60000. It is also the upper limit of the hidden --probe-timeout-ms and
// --tick-ms, so changing it changes what those two accept.
constexpr int MostBlockTimeoutMs = 600000;
// Together with the longest timeout this gives 100 * 600000 = 60000000 ms for one block, which
// still fits a 32-bit int. Check that product again before raising either limit.
constexpr int MostTries = 100;
constexpr char CheckExcludesText[] = "--check excludes --list and --watch (see --help)";
// A trace larger than a disk's free space is a typing error; 64 MiB hold some 240 updates.
constexpr int MostTraceMiB = 65536;

// What names a port and what stops the program, in the words of the system it runs on.
#ifdef Q_OS_WIN
#define VOSTREL_PORT_NAMES "PORT is a serial port's name, such as COM5."
// These are macros and not constants because the help text joins them with its neighbouring string
// literals, which only works for literals the preprocessor puts in place.
#define VOSTREL_STOP "Ctrl-C or Ctrl-Break"
// The longer form is used where the help explains what stopping does and what status 130 means;
// the shorter one where it names the stop in passing.
#define VOSTREL_STOP_ALL "Ctrl-C, Ctrl-Break or closing the console"
#else
// Each line but the last ends with \n inside its literal, as the help text around it does; the
// backslash after it only continues the macro. The last has none because the help text adds the
// line end itself.
#define VOSTREL_PORT_NAMES                                                                         \
    "PORT is a serial port: an absolute path is used as given (a symbolic link such as\n"          \
    "/dev/serial/by-id/... works), any other name is taken under /dev (ttyUSB0 is\n"               \
    "/dev/ttyUSB0, pts/3 is /dev/pts/3) from whatever folder the program runs in.\n"               \
    "A port that any other program has open (reading or writing, under any name) is\n"             \
    "refused as busy before anything is sent, the program named (\"busy: ... is open in\n"         \
    "cat (pid 4711)\"); one that this program cannot see (another user's, or outside\n"            \
    "its container) only when it asked to be the line's only user."
// Both platforms must define the same three macros, since the help text uses them without a
// condition of its own.
#define VOSTREL_STOP "Ctrl-C, SIGTERM or SIGHUP"
#define VOSTREL_STOP_ALL "Ctrl-C, SIGTERM or SIGHUP (the terminal closed)"
#endif

// One literal, joined from its lines and the macros above. Its numbers are written by hand, such
// as the trace's 64 MiB and the probe's 2 s, whereas the option descriptions in parse() fill in
// their defaults from constants: a changed default has to be changed here too. Keep it to ASCII,
// because parse() reads it as Latin-1 and a UTF-8 character outside ASCII would come out as
// several wrong ones.
constexpr char Description[] =
    "Updates the firmware of Vostrel devices over their serial ports, several at once.\n"
    "\n" VOSTREL_PORT_NAMES "\n"
    "With several ports all are updated at once; a failing device does not disturb the\n"
    "others. Without PORT every FTDI port that --list shows is updated. Give each device\n"
    "once: two names of one device (a link and the device it leads to) are refused.\n"
    "\n"
    "The firmware is read (--file) or downloaded (--url, default: the built-in address) and\n"
    "loaded once, with the updater window's loader and checks, before any port is touched.\n"
    "A name ending in .plv (the file's, or the URL's path) is read as encrypted and decrypted\n"
    "with the built-in passphrase (or --passphrase-file); anything else as plain Intel HEX,\n"
    "unless --encrypted is given. --url takes http and https addresses only.\n"
    "A file is refused when its records do not end with the end-of-file record\n"
    "(:00000001FF): it is cut short. Data under an extended address record is sent as\n"
    "if the file started at 0, with a warning; --strict refuses such a file.\n"
    "\n"
    "Each port: open (115200 baud 8N1), probe, restart into the bootloader, wake-up (\"TE\"\n"
    "until \"C\"), the acknowledged XMODEM-CRC transfer, end of transmission. A device that\n"
    "does not answer the probe within 2 s may still sit in its bootloader after an\n"
    "interrupted update: it is woken directly, and fails with \"no answer to the probe or the\n"
    "wake-up\" only when that goes unanswered too.\n"
    "\n"
    "A download is shown as it goes: connecting, the bytes received, how long nothing came.\n"
    "--expect-sha256 pins the released image: another is refused before any port is touched.\n"
    "\n"
    "Output: on a terminal one line per port with a progress bar, redrawn in place, laid out\n"
    "for the terminal's width (a long state wraps under its line); otherwise, and with\n"
    "TERM=dumb, one line per event (progress every 10 %). At the end a summary: port, result\n"
    "(updated, failed, incomplete: stopped by " VOSTREL_STOP "), time, reason.\n"
    "Errors go to standard error. An output that goes away (a pipe whose reader ended,\n"
    "such as | head) stops no update: nothing more is written there, and the run ends as\n"
    "it would have.\n"
    "\n"
    "--json writes one JSON object per line to standard output instead: every object has\n"
    "\"event\"; port events also \"port\" and \"time\" (seconds since the start):\n"
    "  download            the firmware's download as it goes: \"state\" (connecting or\n"
    "                      receiving), \"received\", \"total\" (-1: unknown), \"seconds\",\n"
    "                      \"idle\" (seconds without a byte)\n"
    "  firmware            \"blocks\", \"source\", \"sha256\", \"block_timeout_ms\", \"tries\"\n"
    "                      (before any port is opened)\n"
    "  warning, error,     \"message\", as on standard error, before the summary: every\n"
    "  interrupted         warning, error (a usage error, a firmware refused: nothing was\n"
    "                      sent; a log that cannot be written: no update starts after it)\n"
    "                      and early end (stopped from outside)\n"
    "  opened              the port is open and probed\n"
    "  probe-reply         the device answered the probe\n"
    "  waiting-bootloader  the device was restarted, or is woken in its bootloader\n"
    "  bootloader          the bootloader asked for the firmware\n"
    "  progress            \"blocks\" acknowledged of \"total\" (once per whole percent)\n"
    "  retry               a block or the end goes again: \"block\", \"try\", \"of\",\n"
    "                      \"cause\" (no-answer or rejected)\n"
    "  done                updated; \"seconds\"\n"
    "  failed              \"reason\", \"acknowledged\" (blocks) of \"total\", \"seconds\"\n"
    "  incomplete          interrupted: the same\n"
    "  summary             last: \"ports\" (each \"port\", \"result\", \"reason\",\n"
    "                      \"acknowledged\", \"total\", \"seconds\"),\n"
    "                      \"updated\", \"failed\", \"incomplete\", \"total\",\n"
    "                      \"interrupted\"\n"
    "\n" VOSTREL_STOP_ALL ": every transfer still running is cancelled on the line (CAN CAN),\n"
    "every port is closed and the summary says which devices are incomplete. A device\n"
    "interrupted after its restart waits in its bootloader: running vostrel-flash again\n"
    "finds it there and finishes the update. Before the first port is opened (reading,\n"
    "downloading or loading the firmware) they end the program at once: nothing was sent.\n"
    "\n"
    "--watch: a production station. Every FTDI adapter (or every PORT given) that is\n"
    "present at the start, plugged in later or plugged in again gets one update, while\n"
    "others run; one that stays plugged in is not updated again, one removed during its\n"
    "update fails and is updated again when it comes back, however soon (its lost line\n"
    "counts as a removal). Runs until " VOSTREL_STOP " (status 130), or with\n"
    "--count N until N devices were updated (status 0: the updates still running end\n"
    "first, no other starts), then prints the summary of every update since the start.\n"
    "With --json also\n"
    "  watching            first: \"station\", \"ports\" watched (none: every FTDI adapter)\n"
    "  attached            an adapter was plugged in\n"
    "  port-busy           another program holds its port: \"reason\"; the station tries\n"
    "                      it again every 0.5 s until that program lets go of it\n"
    "  detached            it was removed\n"
    "Port events and the summary carry the adapter's USB \"serial\" number and\n"
    "\"location\" (the socket, e.g. 1-1.4) where the system tells them.\n"
    "\n"
    "--log FILE appends one JSON line per finished update: time (UTC), version, station\n"
    "(--station NAME, default this computer's name), port,\n"
    "device (the device file it leads to), serial, location, source (absolute path or URL),\n"
    "blocks, sha256 (of the image), result, reason, seconds, acknowledged (the blocks the\n"
    "device took, of blocks), block_timeout_ms, tries.\n"
    "Each line is on the disk before the next event; a log that cannot be written stops\n"
    "the updates (no further update starts). A log moved away or removed (rotated) is\n"
    "noticed, and its next lines go to a new file of the name given.\n"
    "\n"
    "--check [PORT ...] says what is on each port (every FTDI port when none is given),\n"
    "restarting nothing and sending no block: it opens the port, probes, and when the\n"
    "probe goes unanswered sends the wake-up (\"TE\", harmless to a bootloader waiting for\n"
    "a transfer) a few times. One line per port: \"answers (its application runs)\",\n"
    "\"in its bootloader (asks for firmware)\", \"no answer\", or why it cannot be opened,\n"
    "with the adapter's serial number and location. Exit status 0 when every port\n"
    "answered one way or the other, 1 otherwise. With --json one \"checked\" object per\n"
    "port: \"found\" (application, bootloader, no-answer, not-opened, lost, interrupted),\n"
    "\"answered\", \"text\", \"reason\".\n"
    "\n"
    "--trace FILE appends every byte written to and read from each line, and the line's\n"
    "events, as JSON lines (see the manual page): what to send when an update fails on a\n"
    "real device, with the output of --list and --version. It holds the bytes on the\n"
    "wire, never the passphrase; it stops at --trace-max-mib (64 MiB by default).\n"
    "\n"
    "Exit status:\n"
    "  0    every device was updated (a station: its --count devices were)\n"
    "  1    at least one device failed (the others still finished)\n"
    "  2    usage, firmware file, download, passphrase or log file error, or a firmware\n"
    "       without data (nothing was sent); an option takes its value once, not empty\n"
    "  3    the log could not be written: no update started after that\n"
    "  130  interrupted (" VOSTREL_STOP_ALL ")";

} // namespace

// `arguments` starts with the program's name, as QCommandLineParser expects; it is skipped and
// never taken for a PORT. The first check that fails decides the message, except among the number
// options, where the last bad one does. Only Outcome::Run carries the complete options: a usage
// error fills in `json` alone, and an answer fills in none.
FlashCommandLine FlashCommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(Description));
    // Made before the arguments are parsed and asked after it. Its answer comes back as text, so
    // parse() can return it like any other outcome.
    const HelpAndVersion answers(parser);
    parser.addPositionalArgument(QStringLiteral("PORT"),
                                 QStringLiteral("Serial port to update (see above)."),
                                 QStringLiteral("[PORT ...]"));
    // The value name given last is more than help text: an option that has one takes a value, and
    // the loop over all options below uses it to tell these options from plain switches.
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
    const QCommandLineOption strictOption(
        QStringLiteral("strict"),
        QStringLiteral("Refuse a firmware whose data lies under an extended address record "
                       "(which is ignored: the image starts at 0) instead of warning."));
    const QCommandLineOption passphraseOption(
        QStringLiteral("passphrase-file"),
        QStringLiteral("Decrypt with the passphrase in the first line of <F> instead of the "
                       "built-in one. Passphrases are never printed."),
        QStringLiteral("F"));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral("Print the serial ports found (name, family, the adapter's serial number "
                       "and USB location), one a line, and exit."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Machine-readable output: one JSON object per line (see above)."));
    const QCommandLineOption watchOption(
        QStringLiteral("watch"),
        QStringLiteral("Production station: update every adapter as it is plugged in, until "
                       "stopped (see above)."));
    const QCommandLineOption countOption(
        QStringLiteral("count"),
        QStringLiteral("With --watch: end the station once <N> devices were updated."),
        QStringLiteral("N"));
    const QCommandLineOption expectOption(
        QStringLiteral("expect-sha256"),
        QStringLiteral("Update only with the firmware whose image has the SHA-256 <HEX> (as the "
                       "log records it and plvtool image prints it); another is refused before any "
                       "port is touched."),
        QStringLiteral("HEX"));
    // The default shown comes from the sender's configuration, so the help follows when that
    // constant changes. The accepted range is checked further down, not by the parser.
    const QCommandLineOption blockTimeoutOption(
        QStringLiteral("block-timeout"),
        QStringLiteral("Wait at most <MS> milliseconds for the device's answer to a block, and to "
                       "the end of the transfer, before it goes again (default %1).")
            .arg(XmodemSenderConfig::DefaultAnswerTimeoutMs),
        QStringLiteral("MS"));
    const QCommandLineOption triesOption(
        QStringLiteral("tries"),
        QStringLiteral("Send a block, and the end of the transfer, at most <N> times before the "
                       "update fails (default %1).")
            .arg(XmodemSenderConfig::DefaultMaxBlockTries),
        QStringLiteral("N"));
    const QCommandLineOption stationOption(
        QStringLiteral("station"),
        QStringLiteral("Name every log line's station <NAME> (default: this computer's name)."),
        QStringLiteral("NAME"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Append one JSON line per finished update to <FILE> (see above)."),
        QStringLiteral("FILE"));
    // Hidden options have an empty description and do not appear in --help, but they are parsed
    // like the others and get the same checks for repeated and empty values. They are not const
    // because setFlags() changes them after construction.
    QCommandLineOption sysfsOption(QStringLiteral("sysfs-root"), QString(), QStringLiteral("DIR"));
    sysfsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption devOption(QStringLiteral("dev-root"), QString(), QStringLiteral("DIR"));
    devOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption minimumAnswerOption(QStringLiteral("minimum-answer-ms"), QString(),
                                           QStringLiteral("MS"));
    minimumAnswerOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("Say what is on each port (the application, its bootloader, nothing), "
                       "restarting nothing and sending no firmware (see above)."));
    const QCommandLineOption traceOption(
        QStringLiteral("trace"),
        QStringLiteral("Append every byte on the lines and their events to <FILE>, as JSON lines "
                       "(see above)."),
        QStringLiteral("FILE"));
    // The limit's default comes from FlashOptions, so this description follows the constant.
    const QCommandLineOption traceMaxOption(
        QStringLiteral("trace-max-mib"),
        QStringLiteral("Stop the trace at <MIB> MiB (default %1); it says so.")
            .arg(FlashOptions::DefaultTraceMaxMiB),
        QStringLiteral("MIB"));
    QCommandLineOption probeTimeoutOption(QStringLiteral("probe-timeout-ms"), QString(),
                                          QStringLiteral("MS"));
    probeTimeoutOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption tickOption(QStringLiteral("tick-ms"), QString(), QStringLiteral("MS"));
    tickOption.setFlags(QCommandLineOption::HiddenFromHelp);
    // The one list that both registers the options and drives the check for repeated and empty
    // values. An option left out would be unknown to the parser, and giving it would be a usage
    // error. The list holds copies, so flags must be set before this point: a setFlags() on the
    // original afterwards would not reach the parser.
    const QList<QCommandLineOption> all{
        fileOption,         urlOption,      encryptedOption, strictOption, passphraseOption,
        listOption,         jsonOption,     watchOption,     countOption,  blockTimeoutOption,
        triesOption,        logOption,      stationOption,   expectOption, checkOption,
        traceOption,        traceMaxOption, sysfsOption,     devOption,    minimumAnswerOption,
        probeTimeoutOption, tickOption};
    parser.addOptions(all);

    // A script that asked for JSON is told of a usage error there too.
    const auto usageError = [&parser, &jsonOption](const QString &message) {
        // The options stay at their defaults apart from `json`, which the caller needs to choose
        // the form of the message. isSet() has an answer only once parse() has run, so this must
        // not be called before that; a parse that failed is enough.
        FlashCommandLine refused{Outcome::UsageError, {}, message};
        refused.options.json = parser.isSet(jsonOption);
        return refused;
    };
    // parse() reports an error by its return value, where process() would print it and end the
    // program. This comes before the help and version answer, so --help together with an unknown
    // option is a usage error.
    if (!parser.parse(arguments))
        return usageError(parser.errorText() + QLatin1String(SeeHelpText));
    // Before anything else is looked at: an answer never acts on the rest.
    if (const std::optional<QString> answer = answers.answer())
        return {Outcome::Answer, {}, *answer};

    // An option's value once, never empty: "last one wins" would take one of two files without a
    // word, and an empty name reaches the system as no name at all.
    for (const QCommandLineOption &option : all) {
        // Switches such as --json have no value name and are skipped: giving one twice says
        // nothing contradictory.
        if (option.valueName().isEmpty())
            continue;
        // Each option here is declared with a single long name, so the first name is the one the
        // user typed.
        const QString name = QStringLiteral("--") + option.names().first();
        const QStringList values = parser.values(option);
        // values() keeps every occurrence in order, while value() used below would return only the
        // last: --file a.hex --file b.plv gives two values and is refused here. From here on
        // value() therefore returns the single one given.
        if (values.size() > 1)
            return usageError(QString::fromLatin1(GivenTwiceText).arg(name).arg(values.size()));
        // An absent option gives an empty list and passes; only one that is present with an empty
        // text, such as --log=, is refused. Later code can rely on a set option having a non-empty
        // value.
        if (!values.isEmpty() && values.first().isEmpty())
            return usageError(
                QString::fromLatin1(EmptyValueText).arg(name, u'<' + option.valueName() + u'>'));
    }

    FlashOptions options;
    options.ports = parser.positionalArguments();
    // Each port is searched for among those after it. indexOf() gives -1 or a position of at least
    // i + 1, so "> i" means found: for A B A, i = 0 finds position 2. The comparison is of the
    // text alone, so ttyUSB0 and /dev/ttyUSB0 pass here as different ports.
    for (qsizetype i = 0; i < options.ports.size(); ++i)
        if (options.ports.indexOf(options.ports[i], i + 1) > i)
            return usageError(QString::fromLatin1(PortTwiceText).arg(options.ports[i]));
    // Keeps "not given" apart from a value: nullopt when the option is absent, otherwise its text,
    // which is not empty after the loop above.
    const auto valueIfSet = [&parser](const QCommandLineOption &option) {
        return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
    };
    options.file = valueIfSet(fileOption);
    options.url = valueIfSet(urlOption);
    options.passphraseFile = valueIfSet(passphraseOption);
    options.encrypted = parser.isSet(encryptedOption);
    options.strict = parser.isSet(strictOption);
    // fromUserInput() completes what a person types: an address without a scheme gets http, while
    // an absolute path becomes a file URL and is refused. options.url keeps the typed text, so
    // whoever downloads it has to convert it the same way.
    if (options.url && !Download::isDownloadable(QUrl::fromUserInput(*options.url)))
        return usageError(QString::fromLatin1(UrlSchemeText).arg(*options.url));
    options.list = parser.isSet(listOption);
    options.json = parser.isSet(jsonOption);
    options.watch = parser.isSet(watchOption);
    // A whole number from `least` to `most`, or a usage error.
    std::optional<FlashCommandLine> refused;
    // Returns the number, or notes the usage error in `refused` and returns 0. A lambda cannot
    // return from parse() itself, so the callers store that 0 and `refused` is looked at once
    // after the last of them. With two bad numbers the later call overwrites the earlier error:
    // --block-timeout 5 --tries 0 is reported for --tries.
    const auto number = [&](const QCommandLineOption &option, int least, int most) {
        const QString text = parser.value(option);
        bool ok = false;
        const int value = text.toInt(&ok);
        // `ok` is false for text that is no number, such as 12ms, and for one too large for an
        // int; both ends of the range are accepted.
        if (ok && value >= least && value <= most)
            return value;
        // The given text is filled in last: a "%1" typed by the user would otherwise be taken for
        // a placeholder by the next arg().
        refused = usageError(QString::fromLatin1(NumberText)
                                 .arg(QStringLiteral("--") + option.names().first())
                                 .arg(least)
                                 .arg(most)
                                 .arg(text));
        // Only a filler that never leaves parse(), as `refused` is set.
        return 0;
    };
    // A missing --watch is reported before a bad number: --count 0 without --watch gets the
    // message about --watch, because this returns before `refused` is looked at.
    if (parser.isSet(countOption)) {
        options.count = number(countOption, 1, MostCount);
        if (!options.watch)
            return usageError(QLatin1String(CountWithoutWatchText));
    }
    // The field is written only when the option is given; otherwise it keeps the default that
    // FlashOptions starts with. The number options below work the same way.
    if (parser.isSet(blockTimeoutOption))
        options.blockTimeoutMs =
            number(blockTimeoutOption, LeastBlockTimeoutMs, MostBlockTimeoutMs);
    if (parser.isSet(triesOption))
        options.tries = number(triesOption, 1, MostTries);
    if (parser.isSet(traceMaxOption))
        options.traceMaxMiB = number(traceMaxOption, 1, MostTraceMiB);
    if (parser.isSet(probeTimeoutOption))
        options.probeTimeoutMs = number(probeTimeoutOption, 1, MostBlockTimeoutMs);
    if (parser.isSet(tickOption))
        options.tickMs = number(tickOption, 1, MostBlockTimeoutMs);
    // Must stay after the last call of number(): a call added below this line would have its error
    // dropped and its 0 used as the value.
    if (refused)
        return *refused;
    options.log = valueIfSet(logOption);
    options.station = valueIfSet(stationOption);
    if (parser.isSet(expectOption)) {
        // Normalised so that a digest pasted with blanks around it or in capitals is accepted;
        // what is stored is always lower case.
        const QString hex = parser.value(expectOption).trimmed().toLower();
        // Static, so the pattern is compiled once. It checks the characters and the size check
        // counts them; both are needed, as "abc" has valid digits but only 3 of 64. A final line
        // end, which $ would let through, is already removed by trimmed().
        static const QRegularExpression digits(QStringLiteral("^[0-9a-f]+$"));
        if (hex.size() != Sha256Digits || !digits.match(hex).hasMatch())
            return usageError(QLatin1String(BadSha256Text));
        options.expectSha256 = hex;
    }
    // These two are plain strings, not optionals: an empty one means the option was not given,
    // since an empty value was refused above.
    options.sysfsRoot = parser.value(sysfsOption);
    options.devRoot = parser.value(devOption);
    // Checked by hand rather than with number(), whose errors were collected above. Zero is
    // accepted here, and the only upper limit is that of an int.
    if (parser.isSet(minimumAnswerOption)) {
        bool ok = false;
        const int ms = parser.value(minimumAnswerOption).toInt(&ok);
        if (!ok || ms < 0)
            return usageError(QStringLiteral("--minimum-answer-ms takes a number of milliseconds") +
                              QLatin1String(SeeHelpText));
        options.minimumAnswerMs = ms;
    }
    options.check = parser.isSet(checkOption);
    options.trace = valueIfSet(traceOption);
    // The checks from here on concern combinations, so they need the switches and the ports
    // already read.
    if (options.check && (options.list || options.watch))
        return usageError(QLatin1String(CheckExcludesText));
    if (options.list && !options.ports.isEmpty())
        return usageError(QLatin1String(ListTakesNoPortText));
    // Not applied with --list, which prints the ports and needs no firmware: --list --file a.hex
    // --url with a valid address passes, while the same pair without --list is refused.
    if (!options.list && options.file && options.url)
        return usageError(QLatin1String(FileAndUrlText));
    // The message is empty on this path, as there is nothing to report.
    return {Outcome::Run, options, {}};
}

} // namespace vostrel
