// vostrel-flash as a production station against the same devices run one command per device: a
// new simulated device (115200 baud 8N1, 1 ms answer latency, the demo image) is plugged into a
// fake sysfs tree every second, 60 in all. Three ways:
//   station     one `vostrel-flash --watch` updates each device as it appears;
//   sequential  a script's loop: for each device, once it is plugged, `vostrel-flash PORT`
//               to its end (one operator, one command at a time);
//   parallel    a command started per device as it is plugged, running side by side.
// Devices updated per minute (from the first plug to the last device done) and the programs' CPU
// time (user + system, from wait4) per update. Every device must hold exactly the image.
//
// Usage: bench_station [devices, 60] [interval ms, 1000]
#include "flashprocess.h"
#include "sim/devicesimulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace vostrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Baud = 115200;
constexpr int LatencyMs = 1;
constexpr int PollMs = 20;
// A device not done this long after its plug counts as failed.
constexpr int DeviceLimitS = 120;

struct Result
{
    double seconds = 0; // first plug to last device done
    double cpuS = 0;
    int updated = 0;
};

// The computer: a fake sysfs tree and device folder, and the simulated devices plugged into it.
class Rack
{
public:
    explicit Rack(const QString &root) : m_sysfs(root + "/sys/class/tty"), m_dev(root + "/dev")
    {
        QDir().mkpath(m_sysfs);
        QDir().mkpath(m_dev);
    }
    std::vector<QByteArray> roots() const
    {
        return {"--sysfs-root", m_sysfs.toLocal8Bit(), "--dev-root", m_dev.toLocal8Bit()};
    }
    // Plugs device number `n` in as an FTDI adapter; returns its port.
    QString plug(int n)
    {
        DeviceSimOptions options;
        options.baud = Baud;
        options.latencyMs = LatencyMs;
        m_devices.push_back(std::make_unique<DeviceSimulator>(options));
        m_devices.back()->start();
        const QString tty = QStringLiteral("ttyUSB%1").arg(n);
        const QString folder = m_sysfs + '/' + tty;
        QDir().mkpath(folder + "/device");
        QFile::link(QStringLiteral("../../../bus/usb-serial/drivers/ftdi_sio"),
                    folder + "/device/driver");
        const QString port = m_dev + '/' + tty;
        QFile::link(m_devices.back()->portPath(), port);
        m_plugged.push_back(Clock::now());
        return port;
    }
    int plugged() const { return int(m_devices.size()); }
    bool done(int n) const { return m_devices[std::size_t(n)]->finished(); }
    bool allDone() const
    {
        for (int n = 0; n < plugged(); ++n)
            if (!done(n))
                return false;
        return true;
    }
    int updated(const QByteArray &image) const
    {
        int count = 0;
        for (const auto &device : m_devices)
            count += device->stats().image == image ? 1 : 0;
        return count;
    }
    Clock::time_point firstPlug() const { return m_plugged.front(); }
    Clock::time_point plugTime(int n) const { return m_plugged[std::size_t(n)]; }

private:
    QString m_sysfs;
    QString m_dev;
    std::vector<std::unique_ptr<DeviceSimulator>> m_devices;
    std::vector<Clock::time_point> m_plugged;
};

enum class Way { Station, Sequential, Parallel };

Result run(Way way, const QString &firmware, const QByteArray &image, int devices, int intervalMs)
{
    QTemporaryDir dir;
    Rack rack(dir.path());
    Result result;
    rusage usage{};
    const auto start = Clock::now();
    const auto plugDue = [&](int n) { return start + std::chrono::milliseconds(n * intervalMs); };
    const auto limit = start + std::chrono::milliseconds(devices * intervalMs) +
                       std::chrono::seconds(DeviceLimitS);
    const std::vector<QByteArray> file{"--file", firmware.toLocal8Bit()};

    if (way == Way::Station) {
        std::vector<QByteArray> arguments = file;
        arguments.push_back("--watch");
        for (const QByteArray &a : rack.roots())
            arguments.push_back(a);
        const pid_t pid = spawnFlash(arguments);
        while (Clock::now() < limit && (rack.plugged() < devices || !rack.allDone())) {
            if (rack.plugged() < devices && Clock::now() >= plugDue(rack.plugged()))
                rack.plug(rack.plugged());
            std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
        }
        result.seconds = std::chrono::duration<double>(Clock::now() - rack.firstPlug()).count();
        ::kill(pid, SIGINT);
        int status = 0;
        wait4(pid, &status, 0, &usage);
        result.cpuS = cpuSeconds(usage);
    } else if (way == Way::Sequential) {
        // One command after the other, however long that takes: each ends by itself.
        for (int n = 0; n < devices; ++n) {
            while (Clock::now() < plugDue(n)) {
                if (rack.plugged() < devices && Clock::now() >= plugDue(rack.plugged()))
                    rack.plug(rack.plugged());
                std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
            }
            while (rack.plugged() <= n)
                rack.plug(rack.plugged());
            // The devices that arrive while this command runs are plugged in on time.
            std::vector<QByteArray> arguments = file;
            arguments.push_back(
                QStringLiteral("%1/dev/ttyUSB%2").arg(dir.path()).arg(n).toLocal8Bit());
            const pid_t pid = spawnFlash(arguments);
            int status = 0;
            while (wait4(pid, &status, WNOHANG, &usage) == 0) {
                if (rack.plugged() < devices && Clock::now() >= plugDue(rack.plugged()))
                    rack.plug(rack.plugged());
                std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
            }
            result.cpuS += cpuSeconds(usage);
        }
        result.seconds = std::chrono::duration<double>(Clock::now() - rack.firstPlug()).count();
    } else {
        std::vector<pid_t> running;
        while (Clock::now() < limit && (rack.plugged() < devices || !running.empty())) {
            if (rack.plugged() < devices && Clock::now() >= plugDue(rack.plugged())) {
                std::vector<QByteArray> arguments = file;
                arguments.push_back(rack.plug(rack.plugged()).toLocal8Bit());
                running.push_back(spawnFlash(arguments));
            }
            for (auto it = running.begin(); it != running.end();) {
                int status = 0;
                if (wait4(*it, &status, WNOHANG, &usage) == *it) {
                    result.cpuS += cpuSeconds(usage);
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
        }
        result.seconds = std::chrono::duration<double>(Clock::now() - rack.firstPlug()).count();
    }
    result.updated = rack.updated(image);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    const int devices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int intervalMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const DemoFirmwareFile demo;
    if (!demo.isValid())
        return 2;
    const QString firmware = demo.path();
    const QByteArray &image = demo.image();

    std::printf("%d devices, one every %d ms; demo image (%lld blocks), %d baud, %d ms latency\n",
                devices, intervalMs, static_cast<long long>(image.size() / 128), Baud, LatencyMs);
    std::printf("way         updated  first plug to last done  devices/min  CPU per update\n");
    bool allOk = true;
    const std::pair<Way, const char *> ways[] = {
        {Way::Station, "station"}, {Way::Sequential, "sequential"}, {Way::Parallel, "parallel"}};
    for (const auto &[way, name] : ways) {
        const Result r = run(way, firmware, image, devices, intervalMs);
        allOk = allOk && r.updated == devices;
        std::printf("%-10s  %3d/%-3d  %20.1f s  %11.1f  %11.1f ms\n", name, r.updated, devices,
                    r.seconds, r.updated * 60.0 / r.seconds,
                    r.updated > 0 ? r.cpuS * 1000 / r.updated : 0.0);
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
