// A plain Intel HEX firmware file of random bytes, for window tests that load an image through the
// window's own loader.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// `size` random bytes from address 0, 16 bytes a record, then the end-of-file record.
inline QByteArray hexTestFile(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray text;
    for (int address = 0; address < size; address += 16) {
        QByteArray record;
        const int count = qMin(16, size - address);
        record.append(char(count)).append(char(address >> 8)).append(char(address)).append('\0');
        for (int i = 0; i < count; ++i)
            record.append(char(generator.bounded(256)));
        quint8 sum = 0;
        for (char c : record)
            sum += quint8(c);
        record.append(char(quint8(-sum)));
        text += ':' + record.toHex().toUpper() + "\r\n";
    }
    return text + ":00000001FF\r\n";
}
