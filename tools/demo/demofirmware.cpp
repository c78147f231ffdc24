#include "demo/demofirmware.h"

#include "firmware/firmwareimage.h"
#include "firmware/hexloader.h"
#include "firmware/hexrecordwriter.h"
#include "firmware/rc4cipher.h"
#include "firmware/sha256hash.h"

#include <QBuffer>
#include <QList>
#include <QRandomGenerator>

#include <stdexcept>

namespace vostrel {

namespace {

constexpr char LineEnd[] = "\r\n";
constexpr qint64 AddressSpace = 0x10000; // data records carry 16-bit addresses

QByteArray record(quint16 address, const QByteArray &data)
{
    return HexRecordLine(HexDataRecord, address, data) + LineEnd;
}

} // namespace

QByteArray DemoFirmware::makeHex(qint64 bytes, quint32 seed)
{
    if (bytes < 0 || bytes > AddressSpace)
        throw std::runtime_error("demo image size out of range");
    QRandomGenerator random(seed);
    QByteArray hex;
    for (qint64 address = 0; address < bytes; address += RecordBytes) {
        QByteArray data(qsizetype(std::min<qint64>(RecordBytes, bytes - address)), 0);
        for (char &c : data)
            c = char(random.bounded(256));
        hex += record(quint16(address), data);
    }
    return hex + HexEndOfFileRecord + LineEnd;
}

QByteArray DemoFirmware::encodePlv(const QByteArray &hex, const QByteArray &passphrase)
{
    TRc4Cipher cipher;
    cipher.KeyFromPassphrase(passphrase, &TSha256Hash::create);
    QByteArray plv;
    for (QByteArray line : hex.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        plv += cipher.EncryptLine(line) + LineEnd;
    }
    return plv;
}

QByteArray DemoFirmware::loadPlv(const QByteArray &plv, const QByteArray &passphrase)
{
    TRc4Cipher cipher;
    cipher.KeyFromPassphrase(passphrase, &TSha256Hash::create);
    FirmwareImage image;
    HexLoader loader(image, [&cipher](const QByteArray &line) { return cipher.DecryptLine(line); });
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
