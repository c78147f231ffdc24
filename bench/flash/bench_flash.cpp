// vostrel-flash updating 1, 4, 8 and 16 simulated devices at once (115200 baud 8N1, 1 ms answer
// latency, the demo image): the wall time of each run against one device alone in the same round,
// and the program's CPU time (user + system, from wait4) per device update. Every device must
// hold exactly the image afterwards.
//
// Usage: bench_flash [rounds, 3]
#include "buildsettings.h"
#include "demo/demofirmware.h"
#include "devsim/devicesimulator.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using namespace vostrel;

namespace {

constexpr int Baud = 115200;
constexpr int LatencyMs = 1;
constexpr int DeviceCounts[] = {1, 4, 8, 16};

struct Result
{
    double wallS = 0;
    double cpuS = 0;
    bool ok = false;
};

Result flash(const QString &firmware, int devices, const QByteArray &image)
{
    DeviceSimOptions options;
    options.baud = Baud;
    options.latencyMs = LatencyMs;
    std::vector<std::unique_ptr<DeviceSimulator>> simulators;
    std::vector<QByteArray> arguments{VOSTREL_FLASH_PATH, "--file", firmware.toLocal8Bit()};
    for (int i = 0; i < devices; ++i) {
        simulators.push_back(std::make_unique<DeviceSimulator>(options));
        simulators.back()->start();
        arguments.push_back(simulators.back()->portPath().toLocal8Bit());
    }
    std::vector<char *> argv;
    for (QByteArray &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The progress lines go nowhere: the terminal is not what is measured.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Result result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return result;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    result.cpuS = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (auto &simulator : simulators)
        result.ok = result.ok && simulator->stats().image == image;
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QByteArray passphrase(build::FirmwarePassphrase);
    const QByteArray plv =
        DemoFirmware::encodePlv(DemoFirmware::makeHex(DemoFirmware::DemoImageBytes), passphrase);
    const QByteArray image = DemoFirmware::loadPlv(plv, passphrase);
    QTemporaryDir dir;
    const QString firmware = dir.filePath(QStringLiteral("demo.plv"));
    QFile file(firmware);
    if (!file.open(QIODevice::WriteOnly) || file.write(plv) != plv.size())
        return 2;
    file.close();

    std::printf("vostrel-flash, demo image (%lld blocks), %d baud, %d ms latency\n",
                static_cast<long long>(image.size() / 128), Baud, LatencyMs);
    std::printf("round  devices  wall      vs one   CPU total  CPU per device\n");
    bool allOk = true;
    for (int round = 1; round <= rounds; ++round) {
        double one = 0;
        for (const int devices : DeviceCounts) {
            const Result r = flash(firmware, devices, image);
            allOk = allOk && r.ok;
            if (devices == 1)
                one = r.wallS;
            std::printf("%5d  %7d  %6.3f s  %6.3f  %7.0f ms  %7.1f ms%s\n", round, devices, r.wallS,
                        r.wallS / one, r.cpuS * 1000, r.cpuS * 1000 / devices,
                        r.ok ? "" : "  FAILED");
            std::fflush(stdout);
        }
    }
    return allOk ? 0 : 1;
}
