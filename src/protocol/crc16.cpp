/*
 * Works out a CRC-16 bit by bit, without a table; the char overload hands its bytes to the quint8
 * one.
 */
#include "crc16.h"

namespace vostrel {

quint16 Crc16(const quint8 *data, qint32 count, quint16 polynomial, quint16 initial)
{
    quint16 crc = initial;
    for (qint32 i = 0; i < count; ++i) {
        // The byte enters at the top, because the loop tests and shifts out bit 15.
        crc = quint16(crc ^ (quint16(data[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 0x8000)
                crc = quint16((crc << 1) ^ polynomial);
            else
                crc = quint16(crc << 1);
        }
    }
    return crc;
}

quint16 Crc16(const char *data, qint32 count, quint16 polynomial, quint16 initial)
{
    return Crc16(reinterpret_cast<const quint8 *>(data), count, polynomial, initial);
}

} // namespace vostrel
