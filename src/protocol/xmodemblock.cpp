/*
 * Wraps one 128-byte slice of the image in a header and a CRC, which covers the slice alone.
 */
#include "xmodemblock.h"

#include "crc16.h"
#include "wire.h"

#include <stdexcept>

namespace vostrel {

QByteArray XmodemBlock::build(QByteArrayView image, qint32 packetIndex)
{
    // In 64 bits, since the product can exceed qint32; packet 3 starts at 256.
    const qint64 offset = (qint64(packetIndex) - 1) * wire::BlockDataSize;
    if (packetIndex < 1 || offset + wire::BlockDataSize > image.size())
        throw std::out_of_range("block " + std::to_string(packetIndex) + " lies outside the image");
    // Wraps after 255: packet 257 goes out as 1, complement 254.
    const char number = char(packetIndex & 0xFF);
    QByteArray block;
    block.reserve(wire::BlockSize);
    block.append(wire::SOH);
    block.append(number);
    block.append(char(0xFF - quint8(number)));
    const char *data = image.data() + offset;
    block.append(data, wire::BlockDataSize);
    const quint16 crc = Crc16(data, wire::BlockDataSize, wire::CrcPolynomial, wire::CrcInitial);
    block.append(char(crc >> 8));
    block.append(char(crc & 0xFF));
    return block;
}

} // namespace vostrel
