// Writes the demo firmware image as an Intel HEX file at build time: makedemohex OUT.hex [BYTES].
#include "demo/demofirmware.h"

#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: makedemohex OUT.hex [BYTES]\n");
        return 2;
    }
    const qint64 bytes =
        argc == 3 ? QByteArray(argv[2]).toLongLong() : vostrel::DemoFirmware::DemoImageBytes;
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "makedemohex: cannot write %s\n", argv[1]);
        return 2;
    }
    const QByteArray hex = vostrel::DemoFirmware::makeHex(bytes);
    if (out.write(hex) != hex.size() || !out.flush()) {
        std::fprintf(stderr, "makedemohex: cannot write %s\n", argv[1]);
        return 2;
    }
    return 0;
}
