// Round trip of a one-byte answer on a pseudo-terminal: a peer thread answers every byte on the
// master side with one byte. Measured through TSerialPort (write, OnRxData, ReadData) and with
// plain write/poll/read on the slave descriptor, alternating in the same run.
// Usage: bench_serial_roundtrip [round trips per batch (200)] [batches (50)]
#include "serial/serialport.h"
#include "sim/ptypair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: of four samples, index 2, the
    // third smallest.
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void rawBatch(const QString &path, int count, std::vector<double> &out)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    // Raw mode turns off line buffering and echo; otherwise the one-byte answer, which has no
    // newline, would be held back and the read would not see it.
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    char byte = 'x';
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (::write(fd, &byte, 1) != 1)
            break;
        // No time limit here: the peer thread must already be running, or this waits forever.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        if (::read(fd, &byte, 1) != 1)
            break;
        out.push_back(micros(Clock::now() - t0));
    }
    ::close(fd);
}

// The same through a bare QSerialPort, to tell the cost of Qt's event loop and serial port from
// the cost of the component on top of them.
void qtBatch(const QString &path, int count, std::vector<double> &out)
{
    QSerialPort port(path);
    QEventLoop loop;
    int done = 0;
    Clock::time_point t0;
    // Each answer records its time and sends the next byte, so one byte is under way at a time.
    // count must be at least 1, since done is raised before it is compared.
    QObject::connect(&port, &QSerialPort::readyRead, [&] {
        if (port.readAll().isEmpty())
            return;
        out.push_back(micros(Clock::now() - t0));
        if (++done == count) {
            loop.quit();
            return;
        }
        // Restarted after the sample is stored, so the bookkeeping stays out of the next round
        // trip.
        t0 = Clock::now();
        port.write("x", 1);
        port.flush();
    });
    port.open(QIODevice::ReadWrite);
    // This first byte sets off the chain; the handler sends the others while the loop runs.
    t0 = Clock::now();
    port.write("x", 1);
    port.flush();
    loop.exec();
    port.close();
}

void componentBatch(const QString &path, int count, std::vector<double> &out)
{
    TSerialPort port;
    port.setDevice(path);
    QEventLoop loop;
    int done = 0;
    Clock::time_point t0;
    port.setOnRxData([&](QObject *) {
        const QByteArray answer = port.ReadData();
        // An empty read leaves t0 running, so the sample still covers the whole wait for the
        // answer.
        if (answer.isEmpty())
            return;
        out.push_back(micros(Clock::now() - t0));
        if (++done == count) {
            loop.quit();
            return;
        }
        t0 = Clock::now();
        port.WriteData("x");
    });
    port.Open();
    // The clock starts after Open, which keeps the cost of opening out of the first sample.
    t0 = Clock::now();
    port.WriteData("x");
    loop.exec();
    port.Close();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int perBatch = argc > 1 ? std::atoi(argv[1]) : 200;
    const int batches = argc > 2 ? std::atoi(argv[2]) : 50;

    vostrel::Pty pty;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        char buf[256];
        while (!stop.load()) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            // The 20 ms limit lets the thread look at stop again on a silent line, so join does
            // not hang.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
            // One read may return several bytes; each gets its own answer.
            for (ssize_t i = 0; i < n; ++i)
                pty.write(QByteArray(1, 'y'));
        }
    });

    std::vector<double> raw, qt, component, warm;
    // Warm-up runs of a quarter batch (50 of the default 200); their samples are left out of the
    // figures.
    rawBatch(pty.slavePath(), perBatch / 4, warm);
    componentBatch(pty.slavePath(), perBatch / 4, warm);
    for (int b = 0; b < batches; ++b) {
        rawBatch(pty.slavePath(), perBatch, raw);
        componentBatch(pty.slavePath(), perBatch, component);
        qtBatch(pty.slavePath(), perBatch, qt);
    }
    // The thread uses stop and pty by reference, so it must be joined before either is destroyed.
    stop = true;
    peer.join();

    const double r = median(raw);
    const double q = median(qt);
    const double c = median(component);
    std::printf("round trips: %zu each, in %d alternating batches\n", component.size(), batches);
    std::printf("median raw read/write: %.1f us\n", r);
    std::printf("median bare QSerialPort: %.1f us\n", q);
    std::printf("median TSerialPort:    %.1f us\n", c);
    // With medians of 50 us raw and 60 us through the component this prints +20.0 %; without raw
    // samples r is 0 and the division is skipped.
    std::printf("overhead:              %+.1f %%\n", r > 0 ? (c / r - 1.0) * 100.0 : 0.0);
    return 0;
}
