// libFuzzer target: any bytes, read as a plain .hex file and as an encrypted .plv file, must end
// in a clean load or a clean rejection, and a successful load must leave a well-formed image.
#include "firmware/plvcodec.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

using namespace vostrel;

namespace {

// The largest image a load can produce: a 255-byte record at 0xFFFF, filled to 514 blocks.
constexpr qint64 MaxImageBytes = 514 * 128;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The passphrase of the seed corpus (fuzz/corpus/vectors.plv).
constexpr char Passphrase[] = "Kv7qe";

void loadOnce(FirmwareImage &image, const QByteArray &bytes, PlvCodec &codec, bool encrypted)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    qsizetype logLines = 0;
    const HexLoader::LogSink log = [&](const QString &) { ++logLines; };
    HexLoader loader = codec.loader(image, log, PlvCodec::everyLine(encrypted));
    const bool ok = loader.load(buffer, QStringLiteral("fuzz"));
    if (ok) {
        check(image.FirmwareSize() % FirmwareImage::BlockBytes == 0);
        check(image.FirmwareSize() <= MaxImageBytes);
        check(loader.blocks() * FirmwareImage::BlockBytes == image.FirmwareSize());
        check(loader.fillBytes() < FirmwareImage::BlockBytes);
        const QByteArray &buf = image.FirmwareBuffer();
        for (qint64 k = image.FirmwareSize() - loader.fillBytes(); k < image.FirmwareSize(); ++k)
            check(quint8(buf[k]) == 0xFF);
        check(logLines == 4);
    } else {
        check(loader.failedLine() >= 1);
        check(logLines >= 2 && logLines <= 4);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One image for the whole run, as in the updater: loads never clear it. The cipher is keyed
    // once; every input starts again from the keyed state, as every file does.
    static FirmwareImage image;
    static PlvCodec codec(Passphrase);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    loadOnce(image, bytes, codec, false);
    loadOnce(image, bytes, codec, true);
    return 0;
}
