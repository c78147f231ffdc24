/*
 * Runs one plvtool command from its arguments to an exit code. run() parses the options, settles
 * the passphrase and picks one of two paths: convertLines() turns a file into its encrypted or
 * plain form line by line, and loadImage() builds the firmware image and reports on it. Both read
 * the whole input into memory, let FirmwareCheck judge it, and write an output file only after the
 * verdict allows it. Failures travel as ToolError up to run(), which prints them and returns their
 * exit code.
 */
#include "plvtool.h"

#include "buildsettings.h"
#include "cli/helpandversion.h"
#include "files/outputfile.h"
#include "firmware/firmwarecheck.h"
#include "firmware/firmwarefile.h"
#include "firmware/firmwareimage.h"
#include "firmware/linereader.h"
#include "firmware/plvcodec.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QFile>

#include <memory>
#include <stdexcept>

namespace vostrel {

namespace {

constexpr char OutputLineEnd[] = "\r\n";
// encode and decode copy lines one to one; a longer line is no firmware record.
constexpr qsizetype MaxConvertedLineBytes = 64 * 1024;

// The exit statuses promised here are the values of PlvTool::ExitCode and of the ToolErrors thrown
// below; scripts rely on them, so text and code must change together.
constexpr char Description[] =
    "Makes and reads the encrypted firmware files (.plv) of the Vostrel updater and builds\n"
    "the firmware image exactly as the updater does.\n"
    "\n"
    "Commands:\n"
    "  encode IN.hex OUT.plv  Encrypt every line of the plain Intel HEX file IN.hex into\n"
    "                         OUT.plv (one Base64 line per record, CR LF line ends).\n"
    "  decode IN.plv OUT.hex  Decrypt every line of IN.plv into OUT.hex. A file that does\n"
    "                         not decrypt to Intel HEX (a wrong passphrase) is refused and\n"
    "                         nothing is written.\n"
    "  image IN OUT.bin       Load IN with the updater's loader, print its log lines and\n"
    "                         write the filled image (a whole number of 128-byte blocks);\n"
    "                         print its SHA-256 (for vostrel-flash --expect-sha256).\n"
    "  check IN               Load IN with the updater's loader, print its log lines and\n"
    "                         report success or the failing line. Writes nothing.\n"
    "\n"
    "encode checks that IN.hex is Intel HEX, decode that IN.plv decrypts to it; neither\n"
    "writes anything otherwise. The records must end with the end-of-file record\n"
    "(:00000001FF): a file without it is cut short and refused. Data under an extended\n"
    "address record is loaded as if the file started at 0: 'image' and 'check' warn of it,\n"
    "and --strict refuses such a file.\n"
    "\n"
    "IN of 'image' and 'check' is read as encrypted when its name ends in .plv.\n"
    "'--' ends the options: a file name after it may begin with '-'.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  IN failed the loader's checks (format, line length, checksum, or no end-of-file\n"
    "     record), holds no data record (the updater refuses an empty image), or is not\n"
    "     what encode or decode takes\n"
    "  2  usage error, a file could not be read or written, the output is the input, or\n"
    "     --strict refused IN\n"
    "Errors are reported in one line on standard error. Output files are written whole or\n"
    "not at all; an existing output that you may not write is refused (as a shell\n"
    "redirection would), and so is a block device. A device or FIFO named as output is\n"
    "written in place, never removed.";

constexpr char SeeHelpText[] = " (see --help)";
constexpr char NoCommandText[] = "no command given (see --help)";
constexpr char UnknownCommandText[] = "unknown command %1 (see --help)";
// The third marker takes the plural ending: "check takes 1 file name", but "encode takes 2 file
// names".
constexpr char FileCountText[] = "%1 takes %2 file name%3 (see --help)";
constexpr char OpenFailedText[] = "cannot open %1: %2";
constexpr char LineTooLongText[] = "%1: line %2 is longer than %3 bytes";
constexpr char SameFileText[] = "%1 and %2 are the same file: the output would replace its input; "
                                "nothing written";
constexpr char WarningText[] = "warning: %1";
constexpr char ImageText[] = "%1: %2 bytes in %3 blocks of 128, SHA-256 %4";
constexpr char CheckedText[] = "%1: OK, %2 bytes in %3 blocks of 128, SHA-256 %4";
constexpr char NothingWrittenText[] = "%1; nothing written";
// The fourth marker is the check's hint. It follows the bracket directly, so a hint has to bring
// its own separator.
constexpr char NotHexText[] = "%1 is not an Intel HEX file: line %2 (%3)%4; nothing written";
constexpr char NotPlvText[] = "%1 does not decrypt to Intel HEX: line %2 (%3)%4; nothing written";

// Whether a log line of the loader says that a check failed.
bool isErrorLine(const QString &text)
{
    // Compared by prefix, so details after the fixed text do not matter. A new kind of check error
    // in the loader must be added here, or loadImage() prints it as an ordinary log line.
    return text.startsWith(QLatin1String(HexLoader::FormatErrorText)) ||
           text.startsWith(QLatin1String(HexLoader::LengthErrorText)) ||
           text.startsWith(QLatin1String(HexLoader::CheckSumErrorText));
}

// A failure that ends the command with its exit code and its message on standard error.
class ToolError : public std::runtime_error
{
public:
    // Without an exit code the failure counts as a usage or file error (2); a failed check of the
    // input has to pass FailedChecks (1) itself. The message is held as UTF-8, which run() turns
    // back into a QString.
    explicit ToolError(const QString &message, int exitCode = PlvTool::UsageOrIoError)
        : std::runtime_error(message.toStdString()), m_exitCode(exitCode)
    {}
    int exitCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

// The whole input: a regular file no larger than any firmware file (FirmwareFile's rule).
QByteArray readInput(const QString &path)
{
    std::unique_ptr<QFile> file;
    try {
        file = FirmwareFile::open(path);
    } catch (const FirmwareFile::Unusable &e) {
        // An Unusable message is passed on as it stands, while another runtime error below gets
        // the path and "cannot open" put in front of it.
        throw ToolError(QString::fromUtf8(e.what()));
    } catch (const std::runtime_error &e) {
        throw ToolError(QString::fromLatin1(OpenFailedText).arg(path, QString::fromUtf8(e.what())));
    }
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read to its end: a file of exactly MaxFileBytes passes, and one byte more is refused.
    const QByteArray content = file->read(FirmwareFile::MaxFileBytes + 1);
    if (content.size() > FirmwareFile::MaxFileBytes)
        throw ToolError(QString::fromLatin1(FirmwareFile::TooLargeText)
                            .arg(path, QString::number(content.size()),
                                 QString::number(FirmwareFile::MaxFileBytes)));
    // read() returns the bytes it got even when it fails, so an empty or short result alone does
    // not tell a read error from a small file.
    if (file->error() != QFileDevice::NoError)
        throw ToolError(
            QString::fromLatin1(FirmwareFile::ReadErrorText).arg(path, file->errorString()));
    return content;
}

// The output of a command: complete or not at all (see OutputFile), with the tool's error.
void writeOutput(const QString &path, const QByteArray &bytes)
{
    // Only OutputFile's own error is translated here; another exception goes on to the general
    // handler in run(), which also ends with exit code 2.
    try {
        OutputFile::writeWhole(path, bytes);
    } catch (const OutputFile::Error &e) {
        throw ToolError(QString::fromUtf8(e.what()));
    }
}

} // namespace

// The streams stay the caller's: they are written to and flushed here, but not closed.
PlvTool::PlvTool(std::FILE *out, std::FILE *err) : m_out(out), m_err(err) {}

void PlvTool::print(std::FILE *stream, const QString &line)
{
    // Converted to the encoding of the locale, as a terminal expects. The line end is added here,
    // so callers pass their text without one.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

void PlvTool::warn(const QString &message)
{
    // Both markers are filled by one arg() call, which does not search the inserted text again: a
    // file name containing "%1" comes out unchanged.
    print(m_err, QStringLiteral("%1: %2").arg(QLatin1String(ProgramName),
                                              QString::fromLatin1(WarningText).arg(message)));
}

int PlvTool::run(const QStringList &arguments)
{
    // Commands below throw instead of printing their errors, so that a failure gives one line on
    // standard error and one exit code, both decided in the handlers at the end.
    try {
        QCommandLineParser parser;
        parser.setApplicationDescription(QLatin1String(Description));
        const HelpAndVersion answers(parser);
        parser.addPositionalArgument(QStringLiteral("COMMAND"),
                                     QStringLiteral("encode, decode, image or check (see above)."),
                                     QStringLiteral("COMMAND FILE..."));
        const QCommandLineOption encryptedOption(
            QStringLiteral("encrypted"),
            QStringLiteral("Read IN of 'image' and 'check' as encrypted whatever its name."));
        const QCommandLineOption strictOption(
            QStringLiteral("strict"),
            QStringLiteral("Refuse IN of 'image' and 'check' when its data lies under an extended "
                           "address record (exit status 2) instead of warning."));
        const QCommandLineOption passphraseOption(
            QStringLiteral("passphrase-file"),
            QStringLiteral("Use the passphrase held in file <F> (its first line) instead of the "
                           "one built into this program. Passphrases are never printed."),
            QStringLiteral("F"));
        parser.addOptions({encryptedOption, strictOption, passphraseOption});
        // parse() and not process(): process() would print its own message and exit the program,
        // past the error format and exit codes used here.
        if (!parser.parse(arguments))
            throw ToolError(parser.errorText() + QLatin1String(SeeHelpText));
        // Before anything else, whatever else is given: help and version never write a file.
        if (const std::optional<QString> answer = answers.answer()) {
            // Written directly, since print() would add a further line end.
            const QByteArray bytes = answer->toLocal8Bit();
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_out);
            return Success;
        }
        // Kept for loadImage(); convertLines() does not look at them, as its direction already
        // says which side is encrypted.
        m_encrypted = parser.isSet(encryptedOption);
        m_strict = parser.isSet(strictOption);

        QStringList positional = parser.positionalArguments();
        if (positional.isEmpty())
            throw ToolError(QLatin1String(NoCommandText));
        // Taking the command off leaves just the file names, so the count below compares directly:
        // "encode a.hex" leaves one where two are wanted and is a usage error.
        const QString command = positional.takeFirst();
        if (command != "encode" && command != "decode" && command != "image" && command != "check")
            throw ToolError(QString::fromLatin1(UnknownCommandText).arg(command));
        const int wanted = command == "check" ? 1 : 2;
        if (positional.size() != wanted)
            throw ToolError(QString::fromLatin1(FileCountText)
                                .arg(command, QString::number(wanted), wanted == 1 ? "" : "s"));

        // Remembered apart from the passphrase itself, because loadImage() warns when one was
        // given but the input is not read as encrypted. A given file is read before any command
        // starts, so an unusable one ends the run even for a plain input.
        m_passphraseGiven = parser.isSet(passphraseOption);
        if (!m_passphraseGiven) {
            m_passphrase = QByteArray(build::FirmwarePassphrase);
        } else {
            try {
                m_passphrase = FirmwareFile::readPassphrase(parser.value(passphraseOption));
            } catch (const FirmwareFile::Unusable &e) {
                throw ToolError(QString::fromUtf8(e.what()));
            }
        }

        if (command == "encode")
            return convertLines(positional[0], positional[1], Direction::Encode);
        if (command == "decode")
            return convertLines(positional[0], positional[1], Direction::Decode);
        if (command == "image")
            return loadImage(positional[0], &positional[1]);
        // A null output is what makes this a check. In the image case above, the pointer leads
        // into positional, which lives until run() returns.
        return loadImage(positional[0], nullptr);
    } catch (const ToolError &e) {
        // Caught ahead of std::exception, from which ToolError derives; in the other order its own
        // exit code would be lost and a failed check would return 2 instead of 1.
        print(m_err, QStringLiteral("%1: %2").arg(ProgramName, QString::fromUtf8(e.what())));
        return e.exitCode();
    } catch (const std::exception &e) {
        print(m_err, QStringLiteral("%1: %2").arg(ProgramName, QString::fromUtf8(e.what())));
        return UsageOrIoError;
    }
}

void PlvTool::refuseSameFile(const QString &in, const QString &out) const
{
    // As cp does: writing the output would destroy the input before it is read whole.
    if (OutputFile::isSameFile(in, out))
        throw ToolError(QString::fromLatin1(SameFileText).arg(in, out));
}

// Both directions go line by line in file order from the start of a file, since the cipher's
// state carries from one line to the next.
// The plain side (the input of encode, the output of decode) must be what the updater loads, so
// that no junk is written for a file that was not what the command takes.
int PlvTool::convertLines(const QString &in, const QString &out, Direction direction)
{
    // Comes before the input is read, so a command line that names one file twice costs no work.
    refuseSameFile(in, out);
    // Read once and used twice, for the conversion and for the check, so both see the same bytes
    // even if the file changes meanwhile.
    const QByteArray content = readInput(in);
    // One codec serves all the lines. A new one per line would lose the state carried between them
    // and give a different result from the second line on.
    PlvCodec codec(m_passphrase);
    QBuffer input;
    input.setData(content);
    input.open(QIODevice::ReadOnly);
    LineReader reader(input, MaxConvertedLineBytes);
    QByteArray line;
    // Nothing is written before the plain side passed the loader's checks, not even to a device.
    QByteArray output;
    // Counted from 1, so that the number in an error message is the line an editor shows.
    for (qint64 number = 1; reader.readLine(line); ++number) {
        // Tested before the line reaches the cipher: converting a cut line would give a wrong
        // output line and disturb those after it.
        if (reader.lastLineTruncated())
            throw ToolError(
                QString::fromLatin1(LineTooLongText)
                    .arg(in, QString::number(number), QString::number(MaxConvertedLineBytes)));
        // The line end is added after the cipher's work, so in a .plv file it stands in the clear
        // between the encrypted lines.
        output +=
            (direction == Direction::Encode ? codec.encryptLine(line) : codec.decryptLine(line)) +
            OutputLineEnd;
    }

    // The loader reads the file as the updater would: decode's input through the cipher.
    FirmwareImage scratch;
    // The image built here is thrown away. The load serves for its verdict, and what gets written
    // is the text converted above.
    FirmwareCheck check(codec, scratch);
    FirmwareCheck::Options options;
    // The check reads the input and not the output: plain for encode, encrypted for decode. Either
    // way the loader judges the plain records.
    options.encrypted = PlvCodec::everyLine(direction == Direction::Decode);
    // No log sink is passed, unlike in loadImage(): the loader's lines are not printed, and a
    // failure is told in the single message below.
    const FirmwareCheck::Verdict verdict = check.load(content, in, options);
    if (verdict == FirmwareCheck::Verdict::FailedChecks)
        throw ToolError(
            QString::fromLatin1(direction == Direction::Encode ? NotHexText : NotPlvText)
                .arg(in, QString::number(check.failedLine()), check.firstError(), check.hint()),
            FailedChecks);
    if (verdict == FirmwareCheck::Verdict::Empty) {
        // An input without data is told as a warning and not as an error, yet the exit code is 1,
        // so a script does not take it for success.
        warn(QString::fromLatin1(NothingWrittenText).arg(check.reason()));
        return FailedChecks;
    }
    writeOutput(out, output);
    return Success;
}

// Serves both image and check. With a null out nothing is compared or written, and the closing
// line names the input instead of the output; loading, warnings and exit codes are the same.
int PlvTool::loadImage(const QString &in, const QString *out)
{
    if (out)
        refuseSameFile(in, *out);
    const QByteArray content = readInput(in);
    const bool encrypted = FirmwareCheck::readsAsEncrypted(in, m_encrypted);
    if (const QString unused = FirmwareCheck::passphraseUnused(in, encrypted, m_passphraseGiven);
        !unused.isEmpty())
        warn(unused);
    // The image lives for the whole process, as in the updater: a 1 MiB buffer, zero at start.
    FirmwareImage image;
    // The loader's log, with the first failed check of a line only: the one that tells.
    bool errorSaid = false;
    // errorSaid is not reset during the load, so one error line is printed at most, while ordinary
    // log lines go on. It is captured by reference, so the sink must not outlive this call.
    const HexLoader::LogSink log = [this, &errorSaid](const QString &text) {
        if (isErrorLine(text)) {
            if (errorSaid)
                return;
            errorSaid = true;
        }
        print(m_out, text);
    };
    // The passphrase is used only for an encrypted file.
    PlvCodec codec;
    if (encrypted)
        codec.key(m_passphrase);
    FirmwareCheck check(codec, image);
    FirmwareCheck::Options options;
    options.encrypted = PlvCodec::everyLine(encrypted);
    options.offerEncryptedOption = true;
    options.strict = m_strict;
    const FirmwareCheck::Verdict verdict = check.load(content, in, options, log);
    codec.burn();
    // The log goes to the buffered output stream, and the messages below go to the error stream.
    // Without the flush they could appear ahead of the log lines that explain them.
    std::fflush(m_out);
    switch (verdict) {
    case FirmwareCheck::Verdict::FailedChecks:
        throw ToolError(check.reason(), FailedChecks);
    case FirmwareCheck::Verdict::Empty:
        // The loader takes a file without data records; the updater never sends what it builds.
        warn(check.reason());
        return FailedChecks;
    case FirmwareCheck::Verdict::Strict:
        // Takes the default exit code 2: the option refused the file, which is kept apart from a
        // failed check (1).
        throw ToolError(check.reason());
    case FirmwareCheck::Verdict::Loaded:
        break;
    }
    // Reached only with a loaded image: the other verdicts have left the function by now, so their
    // message is not mixed with these warnings.
    for (const QString &warning : check.warnings())
        warn(warning);
    // The image's SHA-256 is what a production line pins (vostrel-flash --expect-sha256).
    const QByteArray bytes = image.bytes();
    // Taken over the same bytes that are written, filling included: an image of 3 blocks is hashed
    // as 384 bytes, even if the data ends earlier.
    const QString sha256 = FirmwareImage::sha256Of(bytes);
    const QString size = QString::number(bytes.size());
    const QString blocks = QString::number(check.blocks());
    if (out) {
        // Written before it is announced: a failed write throws, so the line with the size and
        // hash does not appear for a file that was not written.
        writeOutput(*out, bytes);
        print(m_out, QString::fromLatin1(ImageText).arg(*out, size, blocks, sha256));
    } else {
        print(m_out, QString::fromLatin1(CheckedText).arg(in, size, blocks, sha256));
    }
    return Success;
}

} // namespace vostrel
