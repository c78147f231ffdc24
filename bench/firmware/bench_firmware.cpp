// Firmware image benchmark helper: generates the largest valid firmware file (4,096 records of
// 16 bytes covering the whole 64 KiB, 512 blocks) as .hex and .plv, and times the loader on them
// in process.
//
//   bench_firmware generate DIR     writes DIR/largest.hex and DIR/largest.plv
//   bench_firmware measure DIR [N]  loads each file N times (default 200), prints the median
#include "buildsettings.h"
#include "firmware/plvcodec.h"
#include "sim/demofirmware.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vostrel;

namespace {

constexpr int Records = 4096;
constexpr int RecordBytes = 16;
constexpr quint32 Seed = 4096;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int generate(const QString &dir)
{
    const QByteArray hex = DemoFirmware::makeHex(Records * RecordBytes, Seed, RecordBytes);
    const QByteArray plv = PlvCodec(build::FirmwarePassphrase).encode(hex);
    QDir().mkpath(dir);
    if (!writeFile(dir + "/largest.hex", hex) || !writeFile(dir + "/largest.plv", plv)) {
        std::fprintf(stderr, "bench_firmware: cannot write to %s\n", qPrintable(dir));
        return 2;
    }
    return 0;
}

double medianMicroseconds(const QByteArray &file, bool encrypted, int runs)
{
    FirmwareImage image;
    std::vector<qint64> times;
    for (int k = 0; k < runs; ++k) {
        QElapsedTimer timer;
        timer.start();
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        // Keyed for every load, as the updater keys it for every file it loads.
        PlvCodec codec;
        if (encrypted)
            codec.key(build::FirmwarePassphrase);
        HexLoader loader = codec.loader(image, {}, PlvCodec::everyLine(encrypted));
        if (!loader.load(buffer, QString()) || image.FirmwareSize() != Records * RecordBytes) {
            std::fprintf(stderr, "bench_firmware: the file did not load\n");
            std::exit(1);
        }
        times.push_back(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2] / 1000.0;
}

int measure(const QString &dir, int runs)
{
    for (const char *name : {"largest.hex", "largest.plv"}) {
        QFile file(dir + "/" + name);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_firmware: cannot read %s\n", qPrintable(file.fileName()));
            return 2;
        }
        const QByteArray bytes = file.readAll();
        const bool encrypted = QByteArray(name).endsWith(".plv");
        std::printf("loader in process, %s (%lld bytes): median %.0f us over %d runs\n", name,
                    static_cast<long long>(bytes.size()),
                    medianMicroseconds(bytes, encrypted, runs), runs);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == "generate")
        return generate(args[2]);
    if (args.size() >= 3 && args[1] == "measure")
        return measure(args[2], args.size() >= 4 ? args[3].toInt() : 200);
    std::fprintf(stderr, "usage: bench_firmware generate DIR | measure DIR [RUNS]\n");
    return 2;
}
