// vostrel-devsim: the simulated Vostrel device on a new pseudo-terminal. Prints the terminal's
// path, answers like the device, and writes the firmware image its bootloader received to a file.
#include "devsim/devicesimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace vostrel;

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}

constexpr int ExitReceived = 0;
constexpr int ExitFailed = 1;
constexpr int ExitStopped = 2;
constexpr int ExitUsage = 3;
constexpr int WaitSliceMs = 100;
// Closing the pty discards what the updater has not read yet; give it time to read the last ACK.
constexpr int LingerMs = 1000;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vostrel-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated Vostrel device on a pseudo-terminal. The first line of output ends with the "
        "terminal's path; open it as the device's serial port. The device answers the probe "
        "\"$#\\r\\n\" with \"#%\", restarts into its bootloader on \"$R\\r\\n\" followed by \"~\", "
        "answers the wake-up \"TE\" with \"C\" and receives the firmware with XMODEM-CRC.\n"
        "Exit status: 0 when the end of transmission was acknowledged and FILE written, 1 when "
        "the transfer failed (cancelled by either side, hang-up, sequence error), 2 when stopped "
        "by a signal or --timeout, 3 on bad options. Block numbers count from 1."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Write the received image to <file>."),
                                 QStringLiteral("file"));
    const QCommandLineOption bootloader(QStringLiteral("bootloader"),
                                        QStringLiteral("Start in the bootloader."));
    const QCommandLineOption wakeups(
        QStringLiteral("wakeups"),
        QStringLiteral("Answer the <k>-th \"TE\" with \"C\" (default 1); 0 never answers."),
        QStringLiteral("k"), QStringLiteral("1"));
    const QCommandLineOption repeatStart(
        QStringLiteral("repeat-start"),
        QStringLiteral("Say \"C\" again every <ms> until a whole block arrived (default: never)."),
        QStringLiteral("ms"));
    const QCommandLineOption nakBlock(QStringLiteral("nak-block"),
                                      QStringLiteral("NAK block <n> (see --nak-count)."),
                                      QStringLiteral("n"));
    const QCommandLineOption nakCount(QStringLiteral("nak-count"),
                                      QStringLiteral("Times to NAK --nak-block (default 1)."),
                                      QStringLiteral("k"), QStringLiteral("1"));
    const QCommandLineOption nakEot(QStringLiteral("nak-eot"),
                                    QStringLiteral("NAK the end of transmission <k> times."),
                                    QStringLiteral("k"));
    const QCommandLineOption loseAck(QStringLiteral("lose-ack"),
                                     QStringLiteral("Take block <n> but lose its ACK once."),
                                     QStringLiteral("n"));
    const QCommandLineOption cancelAt(QStringLiteral("cancel-at"),
                                      QStringLiteral("Cancel (CAN CAN) at block <n>."),
                                      QStringLiteral("n"));
    const QCommandLineOption garbageAt(
        QStringLiteral("garbage-at"),
        QStringLiteral("Send garbage bytes in front of the ACK of block <n>."),
        QStringLiteral("n"));
    const QCommandLineOption hangUpAt(QStringLiteral("hang-up-at"),
                                      QStringLiteral("Hang up the line at block <n>."),
                                      QStringLiteral("n"));
    const QCommandLineOption silentFrom(
        QStringLiteral("silent-from"),
        QStringLiteral("Answer no block from block <n> on (1: never answers a block)."),
        QStringLiteral("n"));
    const QCommandLineOption delayBlock(QStringLiteral("delay-block"),
                                        QStringLiteral("Hold the answer to block <n> ..."),
                                        QStringLiteral("n"));
    const QCommandLineOption delayMs(QStringLiteral("delay-ms"),
                                     QStringLiteral("... for <ms> milliseconds."),
                                     QStringLiteral("ms"));
    const QCommandLineOption baud(
        QStringLiteral("baud"),
        QStringLiteral("Pace both directions like an 8N1 line at <rate> (e.g. 115200); "
                       "default: as fast as the pseudo-terminal."),
        QStringLiteral("rate"));
    const QCommandLineOption latency(
        QStringLiteral("latency"),
        QStringLiteral("Delay every answer by <ms> (the USB adapter's latency, e.g. 1 or 16)."),
        QStringLiteral("ms"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Give up after <s> seconds without an acknowledged end (default: none)."),
        QStringLiteral("s"));
    parser.addOptions({out, bootloader, wakeups, repeatStart, nakBlock, nakCount, nakEot, loseAck,
                       cancelAt, garbageAt, hangUpAt, silentFrom, delayBlock, delayMs, baud,
                       latency, timeout});
    parser.process(app);

    bool allOk = true;
    auto number = [&](const QCommandLineOption &option, int fallback) {
        if (!parser.isSet(option) && option.defaultValues().isEmpty())
            return fallback;
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < 0) {
            std::fprintf(stderr, "vostrel-devsim: --%s needs a number >= 0\n",
                         qPrintable(option.names().first()));
            allOk = false;
        }
        return value;
    };
    DeviceSimOptions options;
    options.startInBootloader = parser.isSet(bootloader);
    const int k = number(wakeups, 1);
    options.startAfterWakeups = k == 0 ? DeviceSimOptions::Never : k;
    options.repeatStartMs = number(repeatStart, 0);
    options.nakBlock = number(nakBlock, 0);
    options.nakCount = number(nakCount, 1);
    options.nakEotCount = number(nakEot, 0);
    options.loseAckBlock = number(loseAck, 0);
    options.cancelAtBlock = number(cancelAt, 0);
    options.garbageAtBlock = number(garbageAt, 0);
    options.hangUpAtBlock = number(hangUpAt, 0);
    options.silentFromBlock = number(silentFrom, 0);
    options.delayBlock = number(delayBlock, 0);
    options.delayMs = number(delayMs, 0);
    options.baud = number(baud, 0);
    options.latencyMs = number(latency, 0);
    const int timeoutS = number(timeout, 0);
    if (!allOk || !parser.isSet(out)) {
        if (!parser.isSet(out))
            std::fprintf(stderr, "vostrel-devsim: --out FILE is required (see --help)\n");
        return ExitUsage;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    DeviceSimulator simulator(options);
    std::printf("vostrel-devsim: simulated device on %s\n", qPrintable(simulator.portPath()));
    std::fflush(stdout);
    simulator.start();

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
    QFile file(parser.value(out));
    if (!file.open(QIODevice::WriteOnly) || file.write(stats.image) != stats.image.size()) {
        std::fprintf(stderr, "vostrel-devsim: cannot write %s\n", qPrintable(file.fileName()));
        return ExitFailed;
    }
    return ExitReceived;
}
