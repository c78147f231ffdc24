// The transfer benchmark's local runs: a 512-block image to the simulated device on a pty paced
// like a 115200 baud 8N1 line, at two USB adapter latencies, against the bound the wire sets and
// the original fixed 80 ms pacing; and lrzsz sx versus our sender into lrzsz rx.
#include "transferbench.h"

#include "protocol/wire.h"
#include "protocol/xmodemsender.h"
#include "sim/devicesimulator.h"
#include "sim/fdtransfer.h"
#include "sim/peerprocess.h"
#include "sim/ptypair.h"
#include "update/linetrace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::transferbench;
using Clock = std::chrono::steady_clock;

namespace {

// Carries bytes from `in` to `out` no faster than a 115200 baud 8N1 line.
class PacedLine
{
public:
    PacedLine(int in, int out) : m_in(in), m_out(out), m_thread([this] { run(); }) {}
    ~PacedLine()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        // Each write arrives whole once its last byte went over the wire: rx flushes its input
        // after every answer and would otherwise lose the head of a block that is on its way.
        // No faster than the line, to the nanosecond: a block cut to whole microseconds a byte
        // arrived 0.1 ms early, and its answer before the sender takes one.
        const auto wireTime = [](qint64 bytes) {
            return std::chrono::nanoseconds(bytes * BitsPerByte * 1'000'000'000LL / Baud);
        };
        std::deque<std::pair<QByteArray, Clock::time_point>> queue;
        Clock::time_point lineFree = Clock::now();
        while (!m_stop) {
            pollfd p{m_in, POLLIN, 0};
            int waitMs = 5;
            if (!queue.empty()) {
                const auto left = queue.front().second - Clock::now();
                waitMs = int(std::max<qint64>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
            }
            ::poll(&p, 1, waitMs);
            const Clock::time_point now = Clock::now();
            char buf[4096];
            const ssize_t n = ::read(m_in, buf, sizeof buf);
            if (n > 0) {
                lineFree = std::max(lineFree, now) + wireTime(n);
                queue.emplace_back(QByteArray(buf, n), lineFree);
            }
            while (!queue.empty() && queue.front().second <= Clock::now()) {
                const QByteArray &due = queue.front().first;
                [[maybe_unused]] const ssize_t w =
                    ::write(m_out, due.constData(), size_t(due.size()));
                queue.pop_front();
            }
        }
    }

    int m_in;
    int m_out;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void toSimulator(const QByteArray &image, int latencyMs)
{
    DeviceSimOptions options;
    options.startInBootloader = true;
    options.baud = Baud;
    options.latencyMs = latencyMs;
    DeviceSimulator simulator(options);
    simulator.start();
    const int fd = FdTransfer::openPort(simulator.portPath());
    FdTransfer line(fd);
    if (!line.waitForStart(wire::WakeUp, 500, 20)) {
        std::printf("simulator never started\n");
        return;
    }
    XmodemSender sender(image);
    QElapsedTimer clock;
    clock.start();
    const std::chrono::nanoseconds deviceBefore = simulator.cpuTime();
    line.run(sender);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    simulator.waitForEnd(2000);
    // What the simulated device itself cost over the transfer, on its own thread.
    const double deviceCpu = double((simulator.cpuTime() - deviceBefore).count()) / 1e9;
    ::close(fd);
    const bool same = simulator.stats().image == image;
    const double bound = wireBound();
    std::printf("ours -> devsim, latency %2d ms: %6.3f s  wire bound %6.3f s  ratio %.3f  "
                "bound+latency %6.3f s  device CPU %.3f s (%.1f %% of a core)  %s%s\n",
                latencyMs, seconds, bound, seconds / bound,
                bound + double(Blocks) * latencyMs / 1000.0, deviceCpu, 100.0 * deviceCpu / seconds,
                sender.state() == XmodemSender::State::Succeeded ? "ok" : "FAILED",
                same ? "" : " (image differs)");
}

// The whole update through the product's device link to the simulated device, with and without
// the line's trace, in turns: the trace's cost to the transfer, and its size.
void traceCost(const QByteArray &image, int latencyMs, int pairs)
{
    DeviceSimOptions options;
    options.startInBootloader = true;
    options.baud = Baud;
    options.latencyMs = latencyMs;
    QTemporaryDir dir;
    double with = 0;
    double without = 0;
    qint64 size = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        for (const bool traced : {false, true}) {
            DeviceSimulator simulator(options);
            simulator.start();
            const QString path = dir.filePath(QStringLiteral("trace-%1.jsonl").arg(pair));
            std::optional<LineTrace> trace;
            if (traced)
                trace.emplace(path, LineTrace::DefaultMaxMiB, QStringLiteral("bench_transfer"),
                              QStringLiteral("bench"), QCoreApplication::arguments());
            QString failure;
            const std::optional<double> seconds =
                throughDeviceLink(simulator.portPath(), image, failure, trace ? &*trace : nullptr);
            if (!seconds) {
                std::printf("link -> devsim: FAILED: %s\n", qPrintable(failure));
                return;
            }
            std::printf("link -> devsim, %d blocks, latency %2d ms, %s: %6.3f s\n",
                        int(image.size() / wire::BlockDataSize), latencyMs,
                        traced ? "traced  " : "untraced", *seconds);
            (traced ? with : without) += *seconds;
            if (traced)
                size = QFileInfo(path).size();
        }
    }
    std::printf("link -> devsim, %d blocks: traced %.3f s, untraced %.3f s on average: the trace "
                "costs %+.2f %%; the trace of a whole update %.3f MiB\n",
                int(image.size() / wire::BlockDataSize), with / pairs, without / pairs,
                100.0 * (with - without) / without, double(size) / (1024 * 1024));
}

// One sender into rx: the sender's bytes go through a paced line into rx's pty, rx's answers come
// back on a pipe (rx flushes its terminal on exit, which on a pty would eat its last ACK).
void toRx(const QString &rx, const QString &sx, const QByteArray &image, bool useSx)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("image.bin")));
    file.open(QIODevice::WriteOnly);
    file.write(image);
    file.close();

    Pty pty;
    const int slave = FdTransfer::openPort(pty.slavePath());
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) & ~O_NONBLOCK);
    int toLine[2], answers[2];
    if (::pipe2(toLine, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0)
        return;
    fcntl(toLine[0], F_SETFL, O_NONBLOCK);
    PacedLine line(toLine[0], pty.masterFd());

    QElapsedTimer clock;
    clock.start();
    PeerProcess receiver(rx, {"-c", "-b", "-q", "-t", "10", "received.bin"}, slave, answers[1],
                         dir.path());
    ::close(slave);
    bool ok = false;
    if (useSx) {
        PeerProcess sender(sx, {"-X", "-b", "-q", "image.bin"}, answers[0], toLine[1], dir.path());
        ok = sender.waitForExit(600000) == 0;
    } else {
        fcntl(answers[0], F_SETFL, O_NONBLOCK);
        FdTransfer transfer(answers[0], toLine[1]);
        if (transfer.waitForStart({}, 1000, 15)) {
            XmodemSender sender(image);
            transfer.run(sender);
            ok = sender.state() == XmodemSender::State::Succeeded;
        }
    }
    const double senderDone = double(clock.nsecsElapsed()) / 1e9;
    ok = receiver.waitForExit(30000) == 0 && ok;
    const double rxDone = double(clock.nsecsElapsed()) / 1e9;
    QFile received(dir.filePath(QStringLiteral("received.bin")));
    received.open(QIODevice::ReadOnly);
    const bool same = received.readAll() == image;
    std::printf("%-4s -> rx (paced 115200): sender done %6.3f s, rx done %6.3f s  %s%s\n",
                useSx ? "sx" : "ours", senderDone, rxDone, ok ? "ok" : "FAILED",
                same ? "" : " (file differs)");
    for (int fd : {toLine[0], toLine[1], answers[0], answers[1]})
        ::close(fd);
}

} // namespace

int vostrel::transferbench::runLocal()
{
    const QByteArray image = makeImage();
    std::printf("image %d blocks; wire bound %.3f s (133 + 1 bytes per block at %d 8N1); "
                "original 80 ms pacing %.3f s\n",
                Blocks, wireBound(), Baud,
                Blocks * std::max(OriginalPacingS, wireSeconds(wire::BlockSize)));
    toSimulator(image, 1);
    toSimulator(image, 16);
    traceCost(image, 1, 3);
    // The largest image the loader can build: 514 blocks.
    traceCost(makeImage(MaxImageBlocks), 1, 1);
    const QString rx = PeerProcess::find(QStringLiteral("rx"));
    const QString sx = PeerProcess::find(QStringLiteral("sx"));
    if (rx.isEmpty() || sx.isEmpty()) {
        std::printf("lrzsz rx/sx not installed: sx comparison skipped\n");
        return 0;
    }
    toRx(rx, sx, image, true);
    toRx(rx, sx, image, false);
    return 0;
}
