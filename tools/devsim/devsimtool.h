// DevsimTool: the run of vostrel-devsim. Starts the simulated device on a new pseudo-terminal,
// prints its path, waits for the end of the transfer (or a signal, or the time-out) and writes
// the image its bootloader received.
#pragma once

#include "devsim/devsimtooloptions.h"

namespace vostrel {

class DevsimTool
{
public:
    enum ExitCode { ExitReceived = 0, ExitFailed = 1, ExitStopped = 2, ExitUsage = 3 };

    explicit DevsimTool(const DevsimToolOptions &options) : m_options(options) {}

    // Runs the device until the transfer ends, SIGINT or SIGTERM, or the time-out.
    int run();

private:
    DevsimToolOptions m_options;
};

} // namespace vostrel
