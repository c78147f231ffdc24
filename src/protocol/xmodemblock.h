// Builds the 133-byte XMODEM-CRC block that carries one 128-byte slice of the firmware image.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vostrel {

class XmodemBlock
{
public:
    // The block for `packetIndex` (counted from 1): SOH, packetIndex mod 256, its complement,
    // the 128 image bytes from offset (packetIndex - 1) * 128, CRC-16 high byte, low byte.
    // The image must hold those 128 bytes; throws std::out_of_range otherwise.
    static QByteArray build(QByteArrayView image, qint32 packetIndex);
};

} // namespace vostrel
