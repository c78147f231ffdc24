// What vostrel-devsim was asked for on its command line: how the simulated device behaves, where
// the received image goes and how long to wait for it.
#pragma once

#include "sim/devicesimoptions.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vostrel {

struct DevsimToolOptions
{
    DeviceSimOptions device;
    QString out;        // the file that receives the image; empty: it is not kept
    int timeoutS = 0;   // give up after this many seconds without an end; 0: never
    bool keep = false;  // the device outlives its updates; the program ends on a signal
    QString replay;     // --replay: answer as the device of this trace did; empty: simulate
    QString replayPort; // --port: the trace's port to replay; empty: its only one

    // Reads the command line (program name first); a help or version option (--help, --help-all,
    // --version) prints and ends the program with status 0. Bad options are reported on standard
    // error and give no options.
    static std::optional<DevsimToolOptions> parse(const QStringList &arguments);
};

} // namespace vostrel
