// Small builders for Intel HEX fixtures in the firmware tests.
#pragma once

#include <QByteArray>
#include <QList>

namespace vostrel::test {

// One record line (without line end) with a correct checksum, upper-case digits.
inline QByteArray hexRecord(quint8 type, quint16 address, const QByteArray &data)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    quint8 sum = 0;
    for (char b : bytes)
        sum = quint8(sum + quint8(b));
    bytes.append(char(quint8(-sum)));
    return ':' + bytes.toHex().toUpper();
}

inline QByteArray dataRecord(quint16 address, const QByteArray &data)
{
    return hexRecord(0x00, address, data);
}

inline QByteArray eofRecord()
{
    return ":00000001FF";
}

// count bytes counting up from first.
inline QByteArray ramp(int count, int first = 0)
{
    QByteArray out;
    for (int k = 0; k < count; ++k)
        out.append(char((first + k) & 0xFF));
    return out;
}

inline QByteArray joinLines(const QList<QByteArray> &lines, const QByteArray &end = "\r\n")
{
    QByteArray out;
    for (const QByteArray &line : lines)
        out += line + end;
    return out;
}

} // namespace vostrel::test
