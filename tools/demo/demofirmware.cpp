/*
 * Makes random HEX text of a given size and seed, encodes such text as a .plv under a passphrase,
 * and decodes a .plv back into the image's bytes.
 */
#include "demo/demofirmware.h"

#include "firmware/firmwareimage.h"
#include "firmware/plvcodec.h"
#include "testfirmware.h"

#include <QBuffer>

#include <stdexcept>

namespace vostrel {

QByteArray DemoFirmware::makeHex(qint64 bytes, quint32 seed)
{
    return testfirmware::randomHexFile(bytes, seed, RecordBytes);
}

QByteArray DemoFirmware::encodePlv(const QByteArray &hex, const QByteArray &passphrase)
{
    return PlvCodec(passphrase).encode(hex);
}

QByteArray DemoFirmware::loadPlv(const QByteArray &plv, const QByteArray &passphrase)
{
    PlvCodec codec(passphrase);
    FirmwareImage image;
    // The loader fills `image`, which is returned only after a successful load; a failed one
    // throws with the line number.
    HexLoader loader = codec.loader(image);
    QByteArray copy = plv;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    if (!loader.load(buffer, QStringLiteral("demo.plv")))
        throw std::runtime_error(
            QStringLiteral("the firmware file fails the loader's check at line %1")
                .arg(loader.failedLine())
                .toStdString());
    return image.bytes();
}

} // namespace vostrel
