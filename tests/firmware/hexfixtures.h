// Small builders for Intel HEX fixtures in the firmware tests.
#pragma once

#include <QByteArray>
#include <QList>

#include "firmware/hexrecordwriter.h"

namespace vostrel::test {

// One record line (without line end) with a correct checksum, upper-case digits.
inline QByteArray hexRecord(quint8 type, quint16 address, const QByteArray &data)
{
    return HexRecordLine(type, address, data);
}

inline QByteArray dataRecord(quint16 address, const QByteArray &data)
{
    return hexRecord(0x00, address, data);
}

inline QByteArray eofRecord()
{
    return HexEndOfFileRecord;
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
