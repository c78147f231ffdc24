/*
 * Turns the command line into a DevsimToolOptions, or into nothing when an option is bad. The
 * options are declared first, with their help texts, then registered and parsed, and at last read
 * one by one into the tool's own fields and the nested DeviceSimOptions. Numbers go through one
 * local helper, which reports a bad value and lets the reading go on, so that one run names the
 * bad values together. Help and version requests are answered before any value is read and end the
 * program here.
 */
#include "devsim/devsimtooloptions.h"

#include <QCommandLineParser>
#include <QHash>

#include <cstdio>

namespace vostrel {

namespace {
// A kept device's adapter comes back a moment after it was pulled.
constexpr int DefaultKeptReplugMs = 1000;
} // namespace

// Expects the program's name as the first argument, as QCommandLineParser does. The reason for an
// empty result has already been printed to stderr, so the caller has only to choose the exit
// status.
std::optional<DevsimToolOptions> DevsimToolOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated Vostrel device on a pseudo-terminal. The first line of output ends with the "
        "terminal's path; open it as the device's serial port. The device answers the probe "
        "\"$#\\r\\n\" with \"#%\", restarts into its bootloader on \"$R\\r\\n\" followed by \"~\", "
        "answers the wake-up \"TE\" with \"C\" and receives the firmware with XMODEM-CRC.\n"
        "A transfer that breaks (cancelled by either side, the line hung up, the updater silent "
        "past the bootloader's timeout) leaves the device in its bootloader without an "
        "application: it answers no probe, answers \"TE\" with \"C\" and takes a new transfer "
        "from block 1. A finished transfer starts the new application. Each fault shows once.\n"
        "Without --keep the program ends with the first transfer. Exit status: 0 when the end "
        "of transmission was acknowledged (and the image written to --out's file, when given), "
        "1 when the transfer failed (cancelled by either side, hang-up, sequence error, silence), "
        "2 when stopped by a signal or --timeout before a transfer ended, 3 on bad options or "
        "when no device could be made (no pseudo-terminal, a --link whose name is taken). With "
        "--keep: 0 when the last transfer finished, 1 when it broke, 2 when none ended. --out's "
        "file is written before the last acknowledgement leaves. Block numbers count from 1.\n"
        "--replay FILE answers as the device of a trace (vostrel-flash --trace, the window's "
        "--trace) did instead: the updater's bytes are expected in the trace's order, compared "
        "as one stream, and each is answered with the traced device's bytes after the traced "
        "delay. Exit status then: 0 when the whole trace was played and matched, 1 at the first "
        "byte that differs (where it is said: the updater's byte, expected, got, and the trace's "
        "record), 2 when the updater stays silent for 5 s longer than the trace shows (or "
        "--timeout), 3 on bad options or a trace that cannot be replayed."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Left out, the path stays empty, and DevsimTool::writeOut() then reports success without
    // writing.
    const QCommandLineOption out(
        QStringLiteral("out"),
        QStringLiteral("Write the received image to <file> (default: it is not kept)."),
        QStringLiteral("file"));
    const QCommandLineOption bootloader(QStringLiteral("bootloader"),
                                        QStringLiteral("Start in the bootloader."));
    // The default stands in the help text and again as the value that number() reads, so the two
    // must be changed together. The same holds for --nak-count and --noise-seed.
    const QCommandLineOption wakeups(
        QStringLiteral("wakeups"),
        QStringLiteral("Answer the <k>-th \"TE\" with \"C\" (default 1); 0 never answers."),
        QStringLiteral("k"), QStringLiteral("1"));
    const QCommandLineOption repeatStart(
        QStringLiteral("repeat-start"),
        QStringLiteral("Say \"C\" again every <ms> until a whole block arrived (default: never)."),
        QStringLiteral("ms"));
    // Has no default value, so number() uses its fallback of 0. Blocks count from 1, so 0 matches
    // none and the fault stays off; the other options that name a block work the same way.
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
    // Works together with --delay-ms: this one alone holds the answer for 0 ms, and --delay-ms
    // alone names no block.
    const QCommandLineOption delayBlock(QStringLiteral("delay-block"),
                                        QStringLiteral("Hold the answer to block <n> ..."),
                                        QStringLiteral("n"));
    const QCommandLineOption delayMs(QStringLiteral("delay-ms"),
                                     QStringLiteral("... for <ms> milliseconds."),
                                     QStringLiteral("ms"));
    const QCommandLineOption baud(
        QStringLiteral("baud"),
        QStringLiteral("Pace both directions like an 8N1 line at <rate> (e.g. 115200); "
                       "default: as fast as the pseudo-terminal, which answers sooner than a "
                       "block could cross a real line: the updaters take no such answer, so "
                       "give 115200 to update the device with them."),
        QStringLiteral("rate"));
    const QCommandLineOption latency(
        QStringLiteral("latency"),
        QStringLiteral("Delay every answer by <ms> (the USB adapter's latency, e.g. 1 or 16)."),
        QStringLiteral("ms"));
    const QCommandLineOption noise(
        QStringLiteral("noise"),
        QStringLiteral("Be no honest device but a peer of noise, which no updater may take for "
                       "updated: \"random\" (random bytes at random moments, nothing else), "
                       "\"random-no-nak-can\" (the same without NAK and CAN), \"early-ack\" (a "
                       "bootloader that ACKs a block as soon as its first byte arrives), "
                       "\"ack-flood\" (a bootloader that floods ACKs from the first block on)."),
        QStringLiteral("kind"));
    const QCommandLineOption noiseSeed(
        QStringLiteral("noise-seed"),
        QStringLiteral("The seed of the noise's random bytes and moments (default 1)."),
        QStringLiteral("n"));
    const QCommandLineOption keep(
        QStringLiteral("keep"),
        QStringLiteral("Keep the device (and its pseudo-terminal) after an update ends, so that "
                       "the updater can be run again; --out's file is written after each update "
                       "that finished. Ends on SIGINT, SIGTERM or --timeout."));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Make <path> a symbolic link to the pseudo-terminal, kept while the "
                       "adapter is in (a lasting name, as /dev/serial/by-id gives). <path> must "
                       "not exist."),
        QStringLiteral("path"));
    // Its default depends on --keep, so it cannot be given to the option here; the fallback is
    // chosen where the value is read.
    const QCommandLineOption replug(
        QStringLiteral("replug-ms"),
        QStringLiteral("After a hang-up, plug the adapter in again after <ms>, on a new "
                       "pseudo-terminal (default: with --keep 1000, else never)."),
        QStringLiteral("ms"));
    const QCommandLineOption silence(
        QStringLiteral("silence-ms"),
        QStringLiteral("The bootloader's timeout: after <ms> without a block it asks again, after "
                       "twice that it gives the transfer up (default 3000; 0: never)."),
        QStringLiteral("ms"));
    // Sends DevsimTool::run() down its replay path, which reads only this file's name, --port and
    // --timeout.
    const QCommandLineOption replay(
        QStringLiteral("replay"),
        QStringLiteral("Answer as the device of the line trace <file> did (see above); the "
                       "device's other options do not apply."),
        QStringLiteral("file"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("The port of a trace of several ports to replay, as the trace names it."),
        QStringLiteral("name"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("End after <s> seconds; without --keep only when no transfer ended by "
                       "then (default: never)."),
        QStringLiteral("s"));
    // Has to come before parse(), which takes an option it was not told of for an error. Help and
    // version are missing from the list because their add calls registered them already.
    parser.addOptions({out,     bootloader, wakeups,   repeatStart, nakBlock,   nakCount,   nakEot,
                       loseAck, cancelAt,   garbageAt, hangUpAt,    silentFrom, delayBlock, delayMs,
                       baud,    latency,    noise,     noiseSeed,   keep,       link,       replug,
                       silence, timeout,    replay,    port});
    // parse() leaves the error to this code, while process() would print it and exit with a status
    // of its own, not the 3 that the help text promises for bad options.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "vostrel-devsim: %s (see --help)\n", qPrintable(parser.errorText()));
        return std::nullopt;
    }
    // Any help or version option (--help-all too) answers and ends the program: no device is
    // made, no file written. Qt's own handling answers each of them as it does everywhere.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")) || parser.isSet(version))
        parser.process(arguments);

    // Cleared by each check that fails and looked at once at the end, so that several mistakes are
    // reported in one run.
    bool allOk = true;
    // Reads a whole number >= 0. The fallback counts only when the option is neither given nor has
    // a default value: without --nak-block the result is the fallback 0, while without --nak-count
    // the default "1" is converted like a typed value.
    auto number = [&](const QCommandLineOption &option, int fallback) {
        if (!parser.isSet(option) && option.defaultValues().isEmpty())
            return fallback;
        bool ok = false;
        // An option given twice counts with its last value. The conversion fails on text such as
        // "abc", on an empty value and on numbers beyond int such as 3000000000; "-5" converts and
        // is caught by the check for negative values.
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < 0) {
            std::fprintf(stderr, "vostrel-devsim: --%s needs a number >= 0\n",
                         qPrintable(option.names().first()));
            allOk = false;
        }
        // A bad value is returned too, but it goes no further: allOk is false by then and the
        // options are thrown away at the end.
        return value;
    };
    DevsimToolOptions options;
    DeviceSimOptions &device = options.device;
    device.startInBootloader = parser.isSet(bootloader);
    const int k = number(wakeups, 1);
    // Never is -1, which cannot be typed because number() refuses negative values; 0 stands for it
    // on the command line. With 3 the device answers from the third "TE" on.
    device.startAfterWakeups = k == 0 ? DeviceSimOptions::Never : k;
    device.repeatStartMs = number(repeatStart, 0);
    device.nakBlock = number(nakBlock, 0);
    // Matters only together with --nak-block: with block 3 and count 2, block 3 is refused twice
    // and taken the third time.
    device.nakCount = number(nakCount, 1);
    device.nakEotCount = number(nakEot, 0);
    device.loseAckBlock = number(loseAck, 0);
    device.cancelAtBlock = number(cancelAt, 0);
    device.garbageAtBlock = number(garbageAt, 0);
    device.hangUpAtBlock = number(hangUpAt, 0);
    device.silentFromBlock = number(silentFrom, 0);
    device.delayBlock = number(delayBlock, 0);
    device.delayMs = number(delayMs, 0);
    // 0 leaves the line unpaced. At 115200 the simulator spends 10 bits on a byte, 10000000 /
    // 115200, which is 86 whole microseconds.
    device.baud = number(baud, 0);
    device.latencyMs = number(latency, 0);
    // In seconds, unlike the device's times, which are in milliseconds; 0 means no limit.
    options.timeoutS = number(timeout, 0);
    // Must be read before --replug-ms, whose fallback depends on it.
    options.keep = parser.isSet(keep);
    // Empty when not given, and the simulator then makes no link.
    device.link = parser.value(link);
    // A kept device comes back after 1000 ms unless told otherwise. An explicit 0 is respected
    // even with --keep: the simulator plugs in by itself only when the value is above 0.
    device.replugMs = number(replug, options.keep ? DefaultKeptReplugMs : 0);
    // An explicit 0 switches the bootloader's timeout off, while leaving the option out gives the
    // device's own default.
    device.silenceTimeoutMs = number(silence, DeviceSimOptions::DefaultSilenceTimeoutMs);
    options.out = parser.value(out);
    options.replay = parser.value(replay);
    options.replayPort = parser.value(port);
    // Refused instead of ignored, since without a trace the name would have no effect. The reverse
    // is allowed: a trace can be replayed without naming a port.
    if (options.replay.isEmpty() && !options.replayPort.isEmpty()) {
        std::fprintf(stderr, "vostrel-devsim: --port picks a port of --replay's trace\n");
        allOk = false;
    }
    // The cast changes no accepted value, as number() lets only 0 and above through.
    device.noiseSeed = quint32(number(noiseSeed, 1));
    if (parser.isSet(noise)) {
        // Built once, at the first use of --noise. These names also stand in the option's help
        // text and in the error message below, so a new kind has to be added in all three places.
        static const QHash<QString, DeviceSimOptions::Noise> kinds = {
            {QStringLiteral("random"), DeviceSimOptions::Noise::Random},
            {QStringLiteral("random-no-nak-can"), DeviceSimOptions::Noise::RandomWithoutNakCan},
            {QStringLiteral("early-ack"), DeviceSimOptions::Noise::EarlyAck},
            {QStringLiteral("ack-flood"), DeviceSimOptions::Noise::AckFlood},
        };
        const QString kind = parser.value(noise);
        // Checked before the lookup, because QHash::value() gives a default-constructed value for
        // an unknown name and would not show the mistake.
        if (!kinds.contains(kind)) {
            std::fprintf(stderr,
                         "vostrel-devsim: --noise takes random, random-no-nak-can, early-ack or "
                         "ack-flood\n");
            allOk = false;
        }
        device.noise = kinds.value(kind);
    }
    // Stands after the last check, so that a bad --noise or --port is reported along with bad
    // numbers and no half-valid options reach the caller.
    if (!allOk)
        return std::nullopt;
    return options;
}

} // namespace vostrel
