// What the technician asked vostrel-flash to do, read from its command line. Parsing only: the
// options say nothing of how the firmware is had or the devices are updated.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vostrel {

struct FlashOptions
{
    QStringList ports;                     // as given, each once; empty: every FTDI port found
    std::optional<QString> file;           // --file: the firmware file
    std::optional<QString> url;            // --url: instead of the built-in address
    std::optional<QString> passphraseFile; // --passphrase-file
    bool encrypted = false; // --encrypted: read the firmware as .plv whatever its name
    bool strict = false;    // --strict: refuse data under extended addresses
    bool list = false;      // --list: print the ports and exit
    bool json = false;      // --json: one JSON object per line
    bool watch = false;     // --watch: a production station, until stopped
    int count = 0;          // --count: a station ends after this many updated devices; 0: never
    // --block-timeout, --tries: how long a block's answer may take, and the sends of a block
    // (and of the end) before the update fails; the transfer's own when not given.
    std::optional<int> blockTimeoutMs;
    std::optional<int> tries;
    std::optional<QString> log;     // --log: the traceability log
    std::optional<QString> station; // --station: the name every log line gives (else the host's)
    // --expect-sha256: the released image's SHA-256 (lower-case hexadecimal); another is refused.
    std::optional<QString> expectSha256;
    // Where the port list looks: a fake sysfs tree and device folder, for tests.
    QString sysfsRoot;
    QString devRoot;
    // The least time before a device's answer counts, instead of the block's time on the wire:
    // for tests whose simulated device answers at once on an unpaced line.
    std::optional<int> minimumAnswerMs;
    // --trace: every byte on the lines and their events, JSON lines; bounded by --trace-max-mib.
    std::optional<QString> trace;
    static constexpr int DefaultTraceMaxMiB = 64;
    int traceMaxMiB = DefaultTraceMaxMiB;
    bool check = false; // --check: say what is on each port, restarting nothing
    // How long the probe's answer may take before the wake-up, and the wake-up's period: for tests
    // whose device never answers, so that they need not wait out the device's own timings.
    std::optional<int> probeTimeoutMs;
    std::optional<int> tickMs;
};

// What the command line asks of vostrel-flash: a run with its options, an answer that ends the
// program at once with nothing done (help or version), or nothing at all, for a usage error.
struct FlashCommandLine
{
    enum class Outcome { Run, Answer, UsageError };
    Outcome outcome = Outcome::Run;
    FlashOptions options; // for a run; for a usage error, whether --json was given
    // An answer's text, to print as it is; a usage error's message.
    QString text{};

    // Reads the command line (program name first).
    static FlashCommandLine parse(const QStringList &arguments);
};

} // namespace vostrel
