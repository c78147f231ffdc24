// How soon TSerialPort tells that its adapter was pulled out, and what the process spends on the
// CPU meanwhile: a line that a peer has just answered on is hung up (the pseudo-terminal's master
// side closes, as ftdi_sio hangs up a tty when its adapter goes), and the time runs until OnError
// says the device was disconnected. The CPU is counted from the hang-up to the notice and over a
// quiet second after it (the port closed), next to the same second with the line open and idle.
// Usage: bench_serial_hangup [pulls (20)]
#include "serial/serialport.h"
#include "sim/ptypair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <time.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
// How long a pull may take to be noticed before the run counts it as missed.
constexpr int GiveUpMs = 15000;
// The quiet time whose CPU is counted after the notice, and with an idle open line.
constexpr int QuietMs = 1000;

double cpuMs()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Pull
{
    bool noticed = false;
    double waitedMs = 0;    // hang-up to OnError, or to giving up
    double cpuWaiting = 0;  // CPU meanwhile, ms
    double cpuAfter = 0;    // CPU over QuietMs after the notice, ms
    double cpuIdleOpen = 0; // CPU over QuietMs with the line open and idle, ms
};

Pull pullOnce()
{
    Pull pull;
    auto pty = std::make_unique<vostrel::Pty>();
    TSerialPort port;
    port.setDevice(pty->slavePath());
    QEventLoop loop;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    giveUp.setInterval(GiveUpMs);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool answered = false;
    bool lost = false;
    Clock::time_point noticed;
    port.setOnRxData([&](QObject *) {
        if (!port.ReadData().isEmpty())
            answered = true;
        loop.quit();
    });
    port.setOnError([&](QObject *, const QString &) {
        lost = true;
        noticed = Clock::now();
        loop.quit();
    });
    port.Open();
    pty->write("x");
    giveUp.start();
    loop.exec();
    if (!answered)
        return pull;

    double cpu0 = cpuMs();
    wait(QuietMs);
    pull.cpuIdleOpen = cpuMs() - cpu0;

    cpu0 = cpuMs();
    const auto pulled = Clock::now();
    pty.reset();
    giveUp.start();
    loop.exec();
    pull.cpuWaiting = cpuMs() - cpu0;
    pull.waitedMs = millis((lost ? noticed : Clock::now()) - pulled);
    if (!lost)
        return pull;
    pull.noticed = true;
    cpu0 = cpuMs();
    wait(QuietMs);
    pull.cpuAfter = cpuMs() - cpu0;
    return pull;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double largest(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pulls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> notice, after, idle;
    double waited = 0;
    double cpuWaiting = 0;
    int missed = 0;
    for (int i = 0; i < pulls; ++i) {
        const Pull pull = pullOnce();
        waited += pull.waitedMs;
        cpuWaiting += pull.cpuWaiting;
        idle.push_back(pull.cpuIdleOpen);
        if (!pull.noticed) {
            ++missed;
            continue;
        }
        notice.push_back(pull.waitedMs);
        after.push_back(pull.cpuAfter);
    }
    std::printf("Qt %s, %d pulls, %d not noticed within %d ms\n", qVersion(), pulls, missed,
                GiveUpMs);
    std::printf("hang-up to notice:         median %8.3f ms, largest %8.3f ms\n", median(notice),
                largest(notice));
    std::printf("CPU while waiting for it:  %8.3f ms in %8.3f ms (%.1f %% of a core)\n", cpuWaiting,
                waited, waited > 0 ? 100.0 * cpuWaiting / waited : 0.0);
    std::printf("CPU in %d ms after it:   median %8.3f ms, largest %8.3f ms\n", QuietMs,
                median(after), largest(after));
    std::printf("CPU in %d ms idle, open: median %8.3f ms, largest %8.3f ms\n", QuietMs,
                median(idle), largest(idle));
    return missed == 0 ? 0 : 1;
}
