/*
 * Runs the simulated device as a command-line program and turns what happened into an exit status.
 * Either a DeviceSimulator plays the device on a thread of its own while this thread waits in
 * short slices, or one loop here plays a trace back on a bare pseudo-terminal. Both ways print the
 * port's path before waiting for the updater, so that a script can pass it on. The signal flag is
 * looked at between waits, and m_written carries the result of the file write from the device's
 * thread to the exit status.
 */
#include "devsim/devsimtool.h"

#include "files/outputfile.h"
#include "protocol/wire.h"
#include "sim/devicesimulator.h"
#include "sim/ptypair.h"
#include "sim/tracereplay.h"

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace vostrel {

namespace {

// Has the type that the C++ standard lets a signal handler write; the loops below read it between
// two waits.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    // Nothing more may happen here, as printing or locking is not allowed in a handler: the loops
    // end by themselves and the normal clean-up follows.
    stopRequested = 1;
}

constexpr char ProgramName[] = "vostrel-devsim";
// The longest wait before a loop looks at the signal flag and the time-out again.
constexpr int WaitSliceMs = 100;
// Closing the pty discards what the updater has not read yet; give it time to read the last ACK
// (the image is written before that ACK leaves).
constexpr int LingerMs = 1000;
// How often a replay looks at a line that no program has open.
constexpr int ClosedLineMs = 5;

// Flushes after the line, because stdout is buffered in blocks when it goes to a pipe, and a
// script waiting for the port's path would not see it.
void say(std::FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s: %s\n", ProgramName, qPrintable(text));
    std::fflush(stream);
}

QString endingName(SimulatedDevice::Ending ending)
{
    switch (ending) {
    case SimulatedDevice::Ending::Finished:
        return QStringLiteral("finished, the new firmware runs");
    case SimulatedDevice::Ending::CancelledByUpdater:
        return QStringLiteral("cancelled by the updater, waiting in the bootloader");
    case SimulatedDevice::Ending::CancelledByDevice:
        return QStringLiteral("cancelled by the bootloader, waiting in it");
    case SimulatedDevice::Ending::TimedOut:
        return QStringLiteral("the updater went silent, waiting in the bootloader");
    case SimulatedDevice::Ending::HungUp:
        return QStringLiteral("the line hung up");
    case SimulatedDevice::Ending::None:
        // No transfer has ended, so the text stays empty. Without a default label the compiler can
        // warn about a new ending that has no text.
        break;
    }
    return {};
}

} // namespace

// Called on the device's thread through setOnFinished(): a failed write is said and returned as
// false, since an exception that leaves a thread's function terminates the program.
bool DevsimTool::writeOut(const QByteArray &image) const
{
    // No file asked for counts as success, or a finished transfer would end with ExitFailed.
    if (m_options.out.isEmpty())
        return true;
    try {
        OutputFile::writeWhole(m_options.out, image);
        return true;
    } catch (const OutputFile::Error &e) {
        say(stderr, QString::fromUtf8(e.what()));
        return false;
    }
}

int DevsimTool::run()
{
    // Set before the line is made: the signals' default action ends the program without
    // destructors, which would leave the --link name behind.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (!m_options.replay.isEmpty())
        return runReplay();

    std::unique_ptr<DeviceSimulator> simulator;
    try {
        simulator = std::make_unique<DeviceSimulator>(m_options.device);
    } catch (const std::runtime_error &e) {
        // No transfer failed: there was no device to update.
        say(stderr, QString::fromUtf8(e.what()));
        return ExitUsage;
    }
    say(stdout, QString::fromLatin1(PortText).arg(simulator->portPath()));
    // The image is on the disk before the updater hears the end of its transfer, so that a check
    // right after the updater ends finds it.
    simulator->setOnFinished(
        [this](const QByteArray &firmware) { m_written = writeOut(firmware); });
    simulator->start();
    const int code = m_options.keep ? runKept(*simulator) : runOnce(*simulator);
    // Joins the device's thread, so the counters read next are final and writeOut() is no longer
    // running.
    simulator->stop();
    const SimulatedDevice::Stats stats = simulator->stats();
    std::printf("%s\n",
                qPrintable(QString::fromLatin1(StatsText)
                               .arg(stats.blocks)
                               .arg(stats.naks)
                               .arg(stats.duplicates)
                               .arg(stats.wakeups)
                               .arg(stats.probes)
                               .arg(stats.cancelledByUpdater ? QString::fromLatin1(CancelledText)
                                                             : QString())));
    std::fflush(stdout);
    return code;
}

int DevsimTool::runReplay()
{
    using Clock = std::chrono::steady_clock;
    // Gives the replay one monotonic time base, on which nextDue() can be compared with the
    // present.
    const auto now = [] {
        return std::chrono::duration_cast<TraceReplay::Time>(Clock::now().time_since_epoch());
    };
    QList<TraceReplay::Record> records;
    std::unique_ptr<Pty> pty;
    try {
        records = TraceReplay::load(m_options.replay, m_options.replayPort);
        pty = std::make_unique<Pty>();
        // The updater refuses a line that another program holds open.
        pty->holdSlave(false);
    } catch (const std::runtime_error &e) {
        say(stderr, QString::fromUtf8(e.what()));
        return ExitUsage;
    }
    say(stdout, QString::fromLatin1(PortText).arg(pty->slavePath()));
    const Clock::time_point started = Clock::now();
    TraceReplay replay(records, now());
    // Each round reads, hands over, sends what is due and only then looks at the state, so the
    // last answer is written before Played ends the loop.
    while (!stopRequested) {
        if (m_options.timeoutS > 0 &&
            Clock::now() - started >= std::chrono::seconds(m_options.timeoutS))
            break;
        const QByteArray bytes = pty->readAvailable();
        if (!bytes.isEmpty())
            replay.received(bytes, now());
        const QByteArray answer = replay.takeDue(now());
        if (!answer.isEmpty()) {
            try {
                writeAll(pty->masterFd(), answer);
            } catch (const std::runtime_error &e) {
                say(stderr, QString::fromUtf8(e.what()));
                return ExitFailed;
            }
        }
        switch (replay.state()) {
        case TraceReplay::State::Played:
            // The updater reads the last answer before the line goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(LingerMs));
            say(stdout, QString::fromLatin1(ReplayedText).arg(replay.matched()));
            return ExitReceived;
        case TraceReplay::State::Differs:
            say(stderr, replay.failure());
            return ExitFailed;
        case TraceReplay::State::TimedOut:
            say(stderr, replay.failure());
            return ExitStopped;
        case TraceReplay::State::Playing:
            break;
        }
        // Until the updater writes, or the next answer is due.
        int waitMs = WaitSliceMs;
        // Rounded up, as rounding down would wake early and spin with a wait of 0: an answer due
        // in 2.3 ms waits 3 ms, an overdue one 0, and one due in 450 ms the slice of 100 ms.
        if (const std::optional<TraceReplay::Time> due = replay.nextDue())
            waitMs = int(std::clamp<qint64>(
                std::chrono::ceil<std::chrono::milliseconds>(*due - now()).count(), 0,
                WaitSliceMs));
        pollfd line{pty->masterFd(), POLLIN, 0};
        ::poll(&line, 1, waitMs);
        // While no program has the line open the master side says so at once: wait all the same.
        if ((line.revents & POLLHUP) && !(line.revents & POLLIN))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, ClosedLineMs)));
    }
    return ExitStopped;
}

int DevsimTool::runOnce(DeviceSimulator &simulator)
{
    const int timeoutS = m_options.timeoutS;
    int waitedMs = 0;
    bool ended = false;
    // Counts slices instead of reading a clock: a time-out of 2 s is 20 slices of 100 ms. 0 sets
    // no limit.
    while (!stopRequested && !(timeoutS > 0 && waitedMs >= timeoutS * 1000)) {
        if (simulator.waitForEnd(WaitSliceMs)) {
            ended = true;
            break;
        }
        waitedMs += WaitSliceMs;
    }
    if (ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(LingerMs));
    const SimulatedDevice::Stats stats = simulator.stats();
    if (!ended)
        return ExitStopped;
    if (!stats.finished())
        return ExitFailed;
    // A finished transfer whose image could not be written counts as failed.
    return m_written ? ExitReceived : ExitFailed;
}

int DevsimTool::runKept(DeviceSimulator &simulator)
{
    const int timeoutS = m_options.timeoutS;
    int waitedMs = 0;
    int ended = 0;
    // The first path was printed by run(), so only a later plug-in, seen as a changed count,
    // prints one again.
    int plugIns = simulator.plugIns();
    bool out = false; // the adapter is out, and it was said
    while (!stopRequested && !(timeoutS > 0 && waitedMs >= timeoutS * 1000)) {
        // Returns early when one more transfer has ended than was reported; otherwise the slice
        // runs out and the line's state is still looked at below.
        simulator.waitFor(
            [ended](const SimulatedDevice::Stats &s) { return s.transfersEnded > ended; },
            WaitSliceMs);
        waitedMs += WaitSliceMs;
        const SimulatedDevice::Stats stats = simulator.stats();
        if (stats.transfersEnded > ended) {
            ended = stats.transfersEnded;
            // The file is there before the line that says so (see setOnFinished above).
            say(stdout, QString::fromLatin1(TransferEndedText)
                            .arg(stats.transfers)
                            .arg(endingName(stats.lastEnding))
                            .arg(stats.image.size() / wire::BlockDataSize));
        }
        const QString port = simulator.portPath();
        // The count is compared, not the path: an adapter pulled and plugged in again between two
        // looks is still noticed.
        if (simulator.plugIns() != plugIns && !port.isEmpty()) {
            plugIns = simulator.plugIns();
            out = false;
            say(stdout, QString::fromLatin1(PortText).arg(port));
        } else if (port.isEmpty() && !out) {
            out = true;
            say(stdout, QLatin1String(UnpluggedText));
        }
    }
    const SimulatedDevice::Stats stats = simulator.stats();
    if (stats.transfersEnded == 0)
        return ExitStopped;
    // The last transfer decides: an earlier one that broke does not matter once a later one
    // finished and was written.
    return stats.finished() && m_written ? ExitReceived : ExitFailed;
}

} // namespace vostrel
