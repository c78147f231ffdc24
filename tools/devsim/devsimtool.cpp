#include "devsim/devsimtool.h"

#include "devsim/devicesimulator.h"

#include <QFile>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace vostrel {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}

constexpr int WaitSliceMs = 100;
// Closing the pty discards what the updater has not read yet; give it time to read the last ACK.
constexpr int LingerMs = 1000;

} // namespace

int DevsimTool::run()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    DeviceSimulator simulator(m_options.device);
    std::printf("vostrel-devsim: simulated device on %s\n", qPrintable(simulator.portPath()));
    std::fflush(stdout);
    simulator.start();

    const int timeoutS = m_options.timeoutS;
    int waitedMs = 0;
    bool ended = false;
    while (!stopRequested && !(timeoutS > 0 && waitedMs >= timeoutS * 1000)) {
        if (simulator.waitForEnd(WaitSliceMs)) {
            ended = true;
            break;
        }
        waitedMs += WaitSliceMs;
    }
    if (ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(LingerMs));
    simulator.stop();
    const SimulatedDevice::Stats stats = simulator.stats();
    std::printf("blocks %d, NAKs %d, duplicates %d, wake-ups %d, probes %d%s\n", stats.blocks,
                stats.naks, stats.duplicates, stats.wakeups, stats.probes,
                stats.cancelledByUpdater ? ", cancelled by the updater" : "");
    if (!ended)
        return ExitStopped;
    if (stats.mode != SimulatedDevice::Mode::Finished)
        return ExitFailed;
    if (m_options.out.isEmpty())
        return ExitReceived;
    QFile file(m_options.out);
    if (!file.open(QIODevice::WriteOnly) || file.write(stats.image) != stats.image.size()) {
        std::fprintf(stderr, "vostrel-devsim: cannot write %s\n", qPrintable(file.fileName()));
        return ExitFailed;
    }
    return ExitReceived;
}

} // namespace vostrel
