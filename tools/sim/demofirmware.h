// DemoFirmware: the firmware of the built-in demo and of the end-to-end tests: a made-up image as
// Intel HEX text, its .plv form, and the image the updater's own loader builds from a .plv.
#pragma once

#include <QByteArray>

namespace vostrel {

class DemoFirmware
{
public:
    // Bytes of the demo image before the loader fills it to whole blocks (384 blocks).
    static constexpr qint64 DemoImageBytes = 49100;
    static constexpr quint32 DemoSeed = 181025;
    static constexpr int RecordBytes = 16;

    // `bytes` bytes of made-up data from address 0 as data records of recordBytes bytes (1 to
    // 255), then the end-of-file record; lines end with CR LF. The data depend only on the seed.
    // Throws std::invalid_argument beyond the records' 16-bit addresses.
    static QByteArray makeHex(qint64 bytes, quint32 seed = DemoSeed, int recordBytes = RecordBytes);

    // Every line of the Intel HEX text encrypted as the .plv format has it, under the passphrase.
    static QByteArray encodePlv(const QByteArray &hex, const QByteArray &passphrase);

    // The image FirmwareBuffer[0 .. FirmwareSize) that the updater's loader builds from a .plv
    // under the passphrase. Throws std::runtime_error when the file does not load.
    static QByteArray loadPlv(const QByteArray &plv, const QByteArray &passphrase);
};

} // namespace vostrel
