// CRC-16 over a byte sequence, most significant bit first, without reflection or final XOR.
// With polynomial 0x1021 and initial value 0 this is the CRC-16/XMODEM of the bootloader blocks.
#pragma once

#include <QtGlobal>

namespace vostrel {

// CRC of the first `count` bytes of `data`; a count of 0 or less returns `initial`.
quint16 Crc16(const quint8 *data, qint32 count, quint16 polynomial, quint16 initial);
quint16 Crc16(const char *data, qint32 count, quint16 polynomial, quint16 initial);

} // namespace vostrel
