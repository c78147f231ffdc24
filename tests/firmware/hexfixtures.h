// Small builders for Intel HEX fixtures in the firmware tests (records: HexRecordLine).
#pragma once

#include <QByteArray>
#include <QList>

#include "firmware/hexrecordwriter.h"

namespace vostrel::test {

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
