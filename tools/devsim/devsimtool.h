// DevsimTool: the run of vostrel-devsim. Starts the simulated device on a new pseudo-terminal,
// prints its path, and either waits for the end of one transfer (or a signal, or the time-out)
// and writes the image its bootloader received, or, with --keep, keeps the device through any
// number of updates, writing its new firmware after each one that finished.
#pragma once

#include "devsim/devsimtooloptions.h"

#include <atomic>

namespace vostrel {

class DeviceSimulator;

class DevsimTool
{
public:
    // 3: bad options, or no device could be made (no pseudo-terminal, a --link that is taken).
    enum ExitCode { ExitReceived = 0, ExitFailed = 1, ExitStopped = 2, ExitUsage = 3 };

    // What the program prints, after its name.
    static constexpr char PortText[] = "simulated device on %1";
    static constexpr char UnpluggedText[] = "the adapter is out";
    static constexpr char TransferEndedText[] = "transfer %1 ended: %2, %3 blocks";
    static constexpr char StatsText[] =
        "blocks %1, NAKs %2, duplicates %3, wake-ups %4, probes %5%6";
    static constexpr char CancelledText[] = ", cancelled by the updater";
    static constexpr char ReplayedText[] = "the trace was played: %1 bytes of the updater matched";

    explicit DevsimTool(const DevsimToolOptions &options) : m_options(options) {}

    // Runs the device until the transfer ends (or, with --keep, on), SIGINT or SIGTERM, or the
    // time-out.
    int run();

private:
    int runOnce(DeviceSimulator &simulator);
    int runKept(DeviceSimulator &simulator);
    // --replay: the traced device on a new pseudo-terminal.
    int runReplay();
    // Writes the image to --out's file when one is given; false when it cannot.
    bool writeOut(const QByteArray &image) const;

    DevsimToolOptions m_options;
    // Whether the firmware of the last finished transfer was kept, as --out asks (written on the
    // device's thread before its last acknowledgement leaves).
    std::atomic<bool> m_written{true};
};

} // namespace vostrel
