// vostrel-flash updating 1, 4, 8, 16, 32 and 64 simulated devices at once (115200 baud 8N1, 1 ms
// answer latency, the demo image): the wall time of each run against one device alone in the same
// round, the program's CPU time (user + system, from wait4) per device update, and what the
// simulated devices themselves took (their threads' CPU, in cores over the run). Every device must
// hold exactly the image afterwards.
//
// Usage: bench_flash [rounds, 3]
#include "flashprocess.h"
#include "sim/devicesimulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <vector>

using namespace vostrel;

namespace {

constexpr int Baud = 115200;
constexpr int LatencyMs = 1;
constexpr int DeviceCounts[] = {1, 4, 8, 16, 32, 64};

struct Result
{
    double wallS = 0;
    double cpuS = 0;
    double devicesCpuS = 0;
    bool ok = false;
};

Result flash(const QString &firmware, int devices, const QByteArray &image)
{
    DeviceSimOptions options;
    options.baud = Baud;
    options.latencyMs = LatencyMs;
    std::vector<std::unique_ptr<DeviceSimulator>> simulators;
    std::vector<QByteArray> arguments{"--file", firmware.toLocal8Bit()};
    for (int i = 0; i < devices; ++i) {
        simulators.push_back(std::make_unique<DeviceSimulator>(options));
        simulators.back()->start();
        arguments.push_back(simulators.back()->portPath().toLocal8Bit());
    }
    Result result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawnFlash(arguments);
    if (pid < 0) {
        std::fprintf(stderr, "cannot start vostrel-flash\n");
        return result;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuS = cpuSeconds(usage);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (auto &simulator : simulators) {
        result.ok = result.ok && simulator->stats().image == image;
        result.devicesCpuS += std::chrono::duration<double>(simulator->cpuTime()).count();
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const DemoFirmwareFile demo;
    if (!demo.isValid())
        return 2;
    const QString firmware = demo.path();
    const QByteArray &image = demo.image();

    std::printf("vostrel-flash, demo image (%lld blocks), %d baud, %d ms latency\n",
                static_cast<long long>(image.size() / 128), Baud, LatencyMs);
    std::printf("round  devices  wall      vs one   CPU total  CPU per device  devices' CPU\n");
    bool allOk = true;
    for (int round = 1; round <= rounds; ++round) {
        double one = 0;
        for (const int devices : DeviceCounts) {
            const Result r = flash(firmware, devices, image);
            allOk = allOk && r.ok;
            if (devices == 1)
                one = r.wallS;
            std::printf("%5d  %7d  %6.3f s  %6.3f  %7.0f ms  %7.1f ms       %.2f cores%s\n", round,
                        devices, r.wallS, r.wallS / one, r.cpuS * 1000, r.cpuS * 1000 / devices,
                        r.devicesCpuS / r.wallS, r.ok ? "" : "  FAILED");
            std::fflush(stdout);
        }
    }
    return allOk ? 0 : 1;
}
