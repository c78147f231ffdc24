/*
 * Turns a firmware file, or the same content in memory, into the bytes of the image, with a
 * passphrase where it is encrypted. loadFile() and loadBytes() just provide a QIODevice; load()
 * does the work by running a HexLoader that fills a FirmwareImage. Failures to open, read or pass
 * the loader's checks are thrown as Error, with a text that names the source.
 */
#include "flash/flashfirmware.h"

#include "firmware/firmwareimage.h"
#include "firmware/hexloader.h"
#include "firmware/linereader.h"
#include "firmware/plvcodec.h"

#include <QBuffer>
#include <QFile>

#include <optional>

namespace vostrel {

namespace {
constexpr char LoaderFailedText[] = "%1 failed the loader's checks at line %2%3";
constexpr char ReadFailedText[] = "cannot read %1: %2";
constexpr char PassphraseOpenText[] = "cannot open passphrase file %1: %2";
constexpr char PassphraseEmptyText[] = "passphrase file %1 is empty";
constexpr char LoaderMarker[] = "> ";
} // namespace

// Goes by the name alone. load() does not ask it but follows its own flag, so the caller has to
// bring the two together.
bool FlashFirmware::isEncryptedName(const QString &name)
{
    return PlvCodec::isPlvName(name);
}

QByteArray FlashFirmware::passphraseFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QString::fromLatin1(PassphraseOpenText).arg(path, file.errorString()));
    LineReader reader(file);
    QByteArray passphrase;
    // Just the first line counts; if that is empty the file is refused, whatever follows it.
    if (!reader.readLine(passphrase) || passphrase.isEmpty())
        throw Error(QString::fromLatin1(PassphraseEmptyText).arg(path));
    return passphrase;
}

QByteArray FlashFirmware::load(QIODevice &device, const QString &name, bool encrypted,
                               const QByteArray &passphrase)
{
    std::optional<PlvCodec> codec;
    // Without encryption there is no codec and the passphrase is ignored.
    if (encrypted)
        codec.emplace(passphrase);
    FirmwareImage image;
    // The loader's last line says what failed ("Format error in .hex file, line 7").
    QString lastLog;
    // Each message overwrites the one before. lastLog is captured by reference, so it has to be
    // declared before the loader that uses the sink.
    const HexLoader::LogSink log = [&lastLog](const QString &text) { lastLog = text; };
    HexLoader loader = codec ? codec->loader(image, log) : HexLoader(image, {}, log);
    bool ok = false;
    try {
        ok = loader.load(device, name);
    } catch (const std::exception &e) {
        throw Error(QString::fromLatin1(ReadFailedText).arg(name, QString::fromUtf8(e.what())));
    }
    // Comes before the result is looked at, so a failed load drops the codec as well.
    codec.reset(); // the key is burnt as soon as the image is built
    if (!ok) {
        if (lastLog.startsWith(QLatin1String(LoaderMarker)))
            lastLog.remove(0, int(qstrlen(LoaderMarker)));
        throw Error(QString::fromLatin1(LoaderFailedText)
                        .arg(name, QString::number(loader.failedLine()),
                             lastLog.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(lastLog)));
    }
    return image.bytes();
}

QByteArray FlashFirmware::loadFile(const QString &path, bool encrypted,
                                   const QByteArray &passphrase)
{
    std::unique_ptr<QFile> file;
    try {
        file = HexLoader::openFirmwareFile(path);
    } catch (const std::exception &e) {
        throw Error(QString::fromLatin1(ReadFailedText).arg(path, QString::fromUtf8(e.what())));
    }
    // Outside the try block, so errors from load() pass on with their own text.
    return load(*file, path, encrypted, passphrase);
}

QByteArray FlashFirmware::loadBytes(const QByteArray &bytes, const QString &name, bool encrypted,
                                    const QByteArray &passphrase)
{
    // QBuffer wants a pointer to a non-const array; the copy is cheap because QByteArray shares
    // its data.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return load(buffer, name, encrypted, passphrase);
}

} // namespace vostrel
