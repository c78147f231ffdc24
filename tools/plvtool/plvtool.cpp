#include "plvtool.h"

#include "buildsettings.h"
#include "files/outputfile.h"
#include "firmware/firmwarefile.h"
#include "firmware/firmwareimage.h"
#include "firmware/hexloader.h"
#include "firmware/linereader.h"
#include "firmware/plvcodec.h"

#include <QBuffer>
#include <QFile>

#include <stdexcept>

namespace vostrel {

namespace {

constexpr char ProgramName[] = "plvtool";
constexpr char OutputLineEnd[] = "\r\n";
// encode and decode copy lines one to one; a longer line is no firmware record.
constexpr qsizetype MaxConvertedLineBytes = 64 * 1024;

constexpr char PassphraseUnusedWarning[] =
    "warning: --passphrase-file is not used: %1 is read as plain Intel HEX (--encrypted reads "
    "it as encrypted)";
constexpr char ImageText[] = "%1: %2 bytes in %3 blocks of 128, SHA-256 %4";
constexpr char CheckedText[] = "%1: OK, %2 bytes in %3 blocks of 128, SHA-256 %4";
constexpr char EmptyImageWarning[] =
    "warning: %1 holds no data record: the image is empty, and the updater refuses to send an "
    "empty image";
constexpr char NotHexText[] = "%1 is not an Intel HEX file: line %2 (%3); nothing written";
constexpr char NotPlvText[] = "%1 does not decrypt to Intel HEX: line %2 (%3)%4; nothing written";

// Whether a log line of the loader says that a check failed.
bool isErrorLine(const QString &text)
{
    return text.startsWith(QLatin1String(HexLoader::FormatErrorText)) ||
           text.startsWith(QLatin1String(HexLoader::LengthErrorText)) ||
           text.startsWith(QLatin1String(HexLoader::CheckSumErrorText));
}

// A failure that ends the command with exit code 2 and its message on standard error.
class ToolError : public std::runtime_error
{
public:
    explicit ToolError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

std::unique_ptr<QFile> openInput(const QString &path)
{
    try {
        return FirmwareFile::open(path);
    } catch (const FirmwareFile::Unusable &e) {
        throw ToolError(QString::fromUtf8(e.what()));
    } catch (const std::runtime_error &e) {
        throw ToolError(QStringLiteral("cannot open %1: %2").arg(path, e.what()));
    }
}

// The output of a command: complete or not at all (see OutputFile), with the tool's error.
void writeOutput(const QString &path, const QByteArray &bytes)
{
    try {
        OutputFile::writeWhole(path, bytes);
    } catch (const OutputFile::Error &e) {
        throw ToolError(QString::fromUtf8(e.what()));
    }
}

} // namespace

PlvTool::PlvTool(std::FILE *out, std::FILE *err) : m_out(out), m_err(err) {}

QString PlvTool::helpText()
{
    return QStringLiteral(
        "Usage: plvtool [options] COMMAND ARGUMENTS\n"
        "Makes and reads the encrypted firmware files (.plv) of the Vostrel updater and builds\n"
        "the firmware image exactly as the updater does.\n"
        "\n"
        "Commands:\n"
        "  encode IN.hex OUT.plv  Encrypt every line of the plain Intel HEX file IN.hex into\n"
        "                         OUT.plv (one Base64 line per record, CR LF line ends).\n"
        "  decode IN.plv OUT.hex  Decrypt every line of IN.plv into OUT.hex. A wrong passphrase\n"
        "                         gives meaningless text; use 'check' to test a file.\n"
        "  image IN OUT.bin       Load IN with the updater's loader, print its log lines and\n"
        "                         write the filled image (a whole number of 128-byte blocks);\n"
        "                         print its SHA-256 (for vostrel-flash --expect-sha256).\n"
        "  check IN               Load IN with the updater's loader, print its log lines and\n"
        "                         report success or the failing line. Writes nothing.\n"
        "\n"
        "encode checks that IN.hex is Intel HEX, decode that IN.plv decrypts to it; neither\n"
        "writes anything otherwise.\n"
        "\n"
        "IN of 'image' and 'check' is read as encrypted when its name ends in .plv.\n"
        "\n"
        "Options:\n"
        "  --encrypted            Read IN of 'image' and 'check' as encrypted whatever its name.\n"
        "  --passphrase-file F    Use the passphrase held in file F (its first line) instead of\n"
        "                         the one built into this program. Passphrases are never printed.\n"
        "  -h, --help             Show this text.\n"
        "  -v, --version          Show the version.\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  IN failed the loader's checks (format, line length or checksum), holds no data\n"
        "     record (the updater refuses an empty image), or is not what encode or decode\n"
        "     takes\n"
        "  2  usage error, or a file could not be read or written\n"
        "Errors are reported in one line on standard error. Output files are written whole or\n"
        "not at all; a device or FIFO named as output is written in place, never removed.\n");
}

void PlvTool::print(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

QByteArray PlvTool::passphrase() const
{
    return m_passphrase;
}

int PlvTool::run(const QStringList &arguments)
{
    try {
        QStringList positional;
        for (int k = 0; k < arguments.size(); ++k) {
            const QString &arg = arguments[k];
            if (arg == "-h" || arg == "--help") {
                const QByteArray help = helpText().toLocal8Bit();
                std::fwrite(help.constData(), 1, static_cast<size_t>(help.size()), m_out);
                return Success;
            } else if (arg == "-v" || arg == "--version") {
                print(m_out, QLatin1String(ProgramName) + u' ' + QLatin1String(build::Version));
                return Success;
            } else if (arg == "--encrypted") {
                m_encrypted = true;
            } else if (arg == "--passphrase-file") {
                if (k + 1 >= arguments.size())
                    throw ToolError("--passphrase-file needs a file name");
                m_passphraseFile = arguments[++k];
            } else if (arg.startsWith("--passphrase-file=")) {
                m_passphraseFile = arg.mid(int(qstrlen("--passphrase-file=")));
            } else if (arg.startsWith('-') && arg.size() > 1) {
                throw ToolError(QStringLiteral("unknown option %1 (see --help)").arg(arg));
            } else {
                positional.append(arg);
            }
        }
        if (positional.isEmpty())
            throw ToolError("no command given (see --help)");

        const QString command = positional.takeFirst();
        const int wanted = command == "check" ? 1 : 2;
        if (command != "encode" && command != "decode" && command != "image" && command != "check")
            throw ToolError(QStringLiteral("unknown command %1 (see --help)").arg(command));
        if (positional.size() != wanted)
            throw ToolError(QStringLiteral("%1 takes %2 file name%3 (see --help)")
                                .arg(command, QString::number(wanted), wanted == 1 ? "" : "s"));

        if (m_passphraseFile.isEmpty()) {
            m_passphrase = QByteArray(build::FirmwarePassphrase);
        } else {
            try {
                m_passphrase = FirmwareFile::readPassphrase(m_passphraseFile);
            } catch (const FirmwareFile::Unusable &e) {
                throw ToolError(QString::fromUtf8(e.what()));
            }
        }

        if (command == "encode")
            return encode(positional[0], positional[1]);
        if (command == "decode")
            return decode(positional[0], positional[1]);
        if (command == "image")
            return loadImage(positional[0], &positional[1]);
        return loadImage(positional[0], nullptr);
    } catch (const std::exception &e) {
        print(m_err, QStringLiteral("%1: %2").arg(ProgramName, QString::fromUtf8(e.what())));
        return UsageOrIoError;
    }
}

int PlvTool::encode(const QString &in, const QString &out)
{
    return convertLines(in, out, Direction::Encode);
}

int PlvTool::decode(const QString &in, const QString &out)
{
    return convertLines(in, out, Direction::Decode);
}

// Both directions go line by line in file order from the start of a file, since the cipher's
// state carries from one line to the next.
// The plain side (the input of encode, the output of decode) must be what the updater loads, so
// that no junk is written for a file that was not what the command takes.
int PlvTool::convertLines(const QString &in, const QString &out, Direction direction)
{
    auto input = openInput(in);
    PlvCodec codec(passphrase());
    LineReader reader(*input, MaxConvertedLineBytes);
    QByteArray line;
    QByteArray plain;
    // Nothing is written before the plain side passed the loader's checks, not even to a device.
    QByteArray output;
    for (qint64 number = 1; reader.readLine(line); ++number) {
        if (reader.lastLineTruncated())
            throw ToolError(
                QStringLiteral("%1: line %2 is longer than %3 bytes")
                    .arg(in, QString::number(number), QString::number(MaxConvertedLineBytes)));
        const QByteArray converted =
            direction == Direction::Encode ? codec.encryptLine(line) : codec.decryptLine(line);
        plain += (direction == Direction::Encode ? line : converted) + OutputLineEnd;
        output += converted + OutputLineEnd;
    }

    FirmwareImage scratch;
    HexLoader check(scratch);
    QBuffer buffer(&plain);
    buffer.open(QIODevice::ReadOnly);
    if (!check.load(buffer, in)) {
        const QString number = QString::number(check.failedLine());
        const QString error = check.firstError();
        print(m_err, QStringLiteral("%1: %2").arg(
                         ProgramName,
                         direction == Direction::Encode
                             ? QString::fromLatin1(NotHexText).arg(in, number, error)
                             : QString::fromLatin1(NotPlvText)
                                   .arg(in, number, error,
                                        check.failedLine() == 1
                                            ? QString::fromLatin1(PlvCodec::WrongPassphraseHint)
                                            : QString())));
        return FailedChecks;
    }
    writeOutput(out, output);
    return Success;
}

int PlvTool::loadImage(const QString &in, const QString *out)
{
    auto input = openInput(in);
    const bool encrypted = m_encrypted || PlvCodec::isPlvName(in);
    if (!encrypted && !m_passphraseFile.isEmpty())
        print(m_err, QStringLiteral("%1: %2").arg(
                         ProgramName, QString::fromLatin1(PassphraseUnusedWarning).arg(in)));
    // The image lives for the whole process, as in the updater: a 1 MiB buffer, zero at start.
    FirmwareImage image;
    // The loader's log, with the first failed check of a line only: the one that tells.
    bool errorSaid = false;
    const HexLoader::LogSink log = [this, &errorSaid](const QString &text) {
        if (isErrorLine(text)) {
            if (errorSaid)
                return;
            errorSaid = true;
        }
        print(m_out, text);
    };
    // The passphrase is read only for an encrypted file.
    PlvCodec codec;
    if (encrypted)
        codec.key(passphrase());
    HexLoader loader = codec.loader(image, log, PlvCodec::everyLine(encrypted));
    const bool ok = loader.load(*input, in);
    codec.burn();
    std::fflush(m_out);
    if (!ok) {
        QString reason = loader.failureReason(in);
        if (loader.failedLine() == 1 && encrypted) {
            reason += QLatin1String(PlvCodec::WrongPassphraseHint);
        } else if (loader.failedLine() == 1) {
            input->seek(0);
            if (PlvCodec::looksEncrypted(input->read(MaxConvertedLineBytes)))
                reason += QLatin1String(PlvCodec::LooksEncryptedHint);
        }
        print(m_err, QStringLiteral("%1: %2").arg(ProgramName, reason));
        return FailedChecks;
    }
    // The loader takes a file without data records; the updater never sends what it builds.
    if (loader.blocks() == 0) {
        print(m_err, QStringLiteral("%1: %2").arg(ProgramName,
                                                  QString::fromLatin1(EmptyImageWarning).arg(in)));
        return FailedChecks;
    }
    // The image's SHA-256 is what a production line pins (vostrel-flash --expect-sha256).
    const QByteArray bytes = image.bytes();
    const QString sha256 = FirmwareImage::sha256Of(bytes);
    if (out) {
        writeOutput(*out, bytes);
        print(m_out, QString::fromLatin1(ImageText).arg(*out, QString::number(bytes.size()),
                                                        QString::number(loader.blocks()), sha256));
    } else {
        print(m_out, QString::fromLatin1(CheckedText)
                         .arg(in, QString::number(bytes.size()), QString::number(loader.blocks()),
                              sha256));
    }
    return Success;
}

} // namespace vostrel
