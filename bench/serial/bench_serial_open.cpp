// What opening a port costs now that the serial layer looks at every other program's open
// descriptors first (so that a port open anywhere else is busy): TSerialPort's Open and Close on a
// pseudo-terminal, next to Qt's serial port alone opening and closing the same line, and the look
// by itself; in alternating batches of one run, so that load falls on all alike. The look's size
// (processes and descriptors on this machine) is printed with the figures.
// Usage: bench_serial_open [opens per batch (50)] [batches (10)]
#include "serial/serialplatform.h"
#include "serial/serialport.h"
#include "sim/ptypair.h"

#include <QCoreApplication>
#include <QDir>
#include <QSerialPort>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Microseconds that `step` takes, once per call.
void time(std::vector<double> &out, const std::function<void()> &step)
{
    const Clock::time_point start = Clock::now();
    step();
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int perBatch = argc > 1 ? std::atoi(argv[1]) : 50;
    const int batches = argc > 2 ? std::atoi(argv[2]) : 10;
    vostrel::Pty pty;
    pty.holdSlave(false);
    const QString path = pty.slavePath();
    const vostrel::DevicePort device = vostrel::DevicePort::resolve(path);

    int processes = 0;
    qsizetype descriptors = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        ++processes;
        descriptors += QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                           .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                           .size();
    }

    std::vector<double> ours, qt, look;
    TSerialPort port;
    port.setDevicePort(device);
    QSerialPort bare(path);
    for (int batch = 0; batch < batches; ++batch) {
        for (int i = 0; i < perBatch; ++i)
            time(ours, [&] {
                port.Open();
                port.Close();
            });
        for (int i = 0; i < perBatch; ++i)
            time(qt, [&] {
                bare.open(QIODevice::ReadWrite);
                bare.close();
            });
        for (int i = 0; i < perBatch; ++i)
            time(look, [&] { vostrel::serialplatform::otherHolders(device); });
    }
    std::printf("%d processes, %lld descriptors looked at\n", processes,
                static_cast<long long>(descriptors));
    std::printf("TSerialPort Open+Close: %.0f us (median of %zu)\n", median(ours), ours.size());
    std::printf("QSerialPort open+close: %.0f us\n", median(qt));
    std::printf("the look at every other program: %.0f us\n", median(look));
    return 0;
}
