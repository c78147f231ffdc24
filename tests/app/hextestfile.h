// A plain Intel HEX firmware file of random bytes, for window tests that load an image through the
// window's own loader.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>

#include "firmware/hexrecordwriter.h"

// `size` random bytes from address 0, 16 bytes a record, then the end-of-file record.
inline QByteArray hexTestFile(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray text;
    for (int address = 0; address < size; address += 16) {
        QByteArray data;
        for (int i = 0, count = qMin(16, size - address); i < count; ++i)
            data.append(char(generator.bounded(256)));
        text += vostrel::HexRecordLine(vostrel::HexDataRecord, quint16(address), data) + "\r\n";
    }
    return text + vostrel::HexEndOfFileRecord + "\r\n";
}
