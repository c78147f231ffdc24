// Character decoding of Intel HEX records: a non-hexadecimal character counts as 0 and is never
// reported by itself; the record checks catch what it does to the length or the checksum.
#pragma once

#include <QtGlobal>

namespace vostrel {

constexpr quint8 HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<quint8>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<quint8>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<quint8>(c - 'a' + 10);
    return 0;
}

// Two characters, high digit first, to one byte.
constexpr quint8 HexByte(char high, char low)
{
    return static_cast<quint8>(HexDigit(high) * 16 + HexDigit(low));
}

} // namespace vostrel
