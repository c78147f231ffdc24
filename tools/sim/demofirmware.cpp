/*
 * Makes up firmware for demonstrations and takes it through the real formats: random data becomes
 * Intel HEX text, PlvCodec encrypts that, and the loader turns it back into an image. Everything
 * stays in memory, and the same passphrase must be used for both directions.
 */
#include "sim/demofirmware.h"

#include "firmware/firmwareimage.h"
#include "firmware/hexrecordwriter.h"
#include "firmware/plvcodec.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <algorithm>

#include <stdexcept>

namespace vostrel {

namespace {
constexpr char LineEnd[] = "\r\n";
constexpr qint64 AddressSpace = 0x10000; // data records carry 16-bit addresses
} // namespace

QByteArray DemoFirmware::makeHex(qint64 bytes, quint32 seed, int recordBytes)
{
    // 255 is the most a record's one-byte length field can hold.
    if (bytes < 0 || bytes > AddressSpace || recordBytes < 1 || recordBytes > 255)
        throw std::invalid_argument("made-up HEX file out of range");
    // The same seed gives the same file again.
    QRandomGenerator random(seed);
    QByteArray hex;
    for (qint64 address = 0; address < bytes; address += recordBytes) {
        // The last record takes what is left: 40 bytes in records of 16 give 16, 16 and 8.
        QByteArray data(qsizetype(std::min<qint64>(recordBytes, bytes - address)), 0);
        for (char &c : data)
            c = char(random.bounded(256));
        hex += HexRecordLine(HexDataRecord, quint16(address), data) + LineEnd;
    }
    return hex + HexEndOfFileRecord + LineEnd;
}

QByteArray DemoFirmware::encodePlv(const QByteArray &hex, const QByteArray &passphrase)
{
    return PlvCodec(passphrase).encode(hex);
}

QByteArray DemoFirmware::loadPlv(const QByteArray &plv, const QByteArray &passphrase)
{
    PlvCodec codec(passphrase);
    FirmwareImage image;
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
