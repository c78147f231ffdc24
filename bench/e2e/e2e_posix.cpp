// The parts of the whole-update and start-up benchmark that need POSIX: the update on the demo's
// rig (the simulated device on a pseudo-terminal in this process) and the start-up runs (spawned
// processes, their peak memory from wait4).
#include "e2ebench.h"

#include "demo/demorig.h"
#include "sim/devicesimulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Two independent measurements share the helpers declared in e2ebench.h. For start-up,
// benchStartup calls startOnce repeatedly, which spawns a program with its standard output on a
// pipe, times the arrival of its first line and collects its peak memory when it is reaped; the
// medians of both programs are then compared. For the update, benchUpdate builds a rig for each
// run and latency, lets measureUpdate drive the window against it, and prints a row only after the
// device's image matches the one sent.
extern char **environ;

namespace vostrel::e2ebench {

namespace {

// Takes its own copy, so sorting leaves the caller's samples in order. An even count averages the
// middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct StartResult
{
    double paintedMs = 0;
    long peakKiB = 0;
};

// Starts the program with the platform offscreen and HOME in a scratch folder; the time runs from
// just before the start to its "painted" line.
std::optional<StartResult> startOnce(const char *program, const QString &home)
{
    QDir(home + QStringLiteral("/VostrelData")).removeRecursively(); // a user's first run
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        // The inherited values are dropped so that the two entries appended below are the only
        // ones the child can find.
        if (!entry.startsWith("HOME=") && !entry.startsWith("QT_QPA_PLATFORM="))
            env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("HOME=" + QFile::encodeName(home));
    // These pointers lead into the buffers owned by env, so env must stay alive and unchanged
    // until posix_spawn has returned.
    std::vector<char *> envp;
    for (QByteArray &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program), nullptr};

    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    QByteArray line;
    char c = 0;
    std::optional<Clock::time_point> painted;
    // Reading single bytes stops the clock at the newline, not at the program's exit. The parent
    // has already closed its write end; otherwise a child that ended without printing would leave
    // this read blocked instead of giving end of file.
    while (::read(out[0], &c, 1) == 1) {
        line.append(c);
        if (c == '\n') {
            painted = Clock::now();
            break;
        }
    }
    ::close(out[0]);
    // wait4 reaps the child and reports the usage of that one process, so earlier starts cannot
    // raise its peak.
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // A painted line alone is not enough: a crash or a nonzero exit afterwards also discards the
    // sample.
    if (!painted || line != "painted\n" || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return StartResult{msBetween(start, *painted), usage.ru_maxrss};
}

} // namespace

int benchStartup(int runs, const char *updater)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const char *programs[2] = {VOSTREL_STARTUP_REFERENCE, updater};
    // Index 0 holds the reference and index 1 the updater, as in programs.
    std::vector<double> times[2], peaks[2];
    // One start of each to warm the file cache, then alternate which one goes first.
    for (const char *program : programs)
        startOnce(program, home.path());
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            // Run 0 starts programs 0, 1 and run 1 starts 1, 0, so neither always profits from
            // following the other.
            const int which = (run + k) % 2;
            const auto result = startOnce(programs[which], home.path());
            if (!result) {
                std::fprintf(stderr, "%s did not paint its window\n", programs[which]);
                return 1;
            }
            times[which].push_back(result->paintedMs);
            peaks[which].push_back(double(result->peakKiB));
        }
    }
    const double t0 = median(times[0]), t1 = median(times[1]);
    const double m0 = median(peaks[0]), m1 = median(peaks[1]);
    std::printf("medians of %d starts each, offscreen\n", runs);
    std::printf("%-28s %12s %14s\n", "", "first paint", "peak memory");
    std::printf("%-28s %9.1f ms %10.1f MiB\n", "step 1's texts in plain Qt", t0, m0 / 1024);
    std::printf("%-28s %9.1f ms %10.1f MiB\n", "vostrel-updater", t1, m1 / 1024);
    std::printf("%-28s %12.2f %14.2f\n", "ratio updater / reference", t1 / t0, m1 / m0);
    return 0;
}

int benchUpdate(int runs)
{
    const QByteArray plv = demoPlv();
    const int blocks = blocksOf(plv);
    printHeader(blocks);
    for (int run = 1; run <= runs; ++run) {
        for (const int latency : Latencies) {
            DemoRigOptions options;
            options.plv = plv;
            // The rig must use the same baud rate and latency that measureUpdate's derived and
            // floor times are computed from, or the printed ratios would compare different links.
            options.device.baud = Baud;
            options.device.latencyMs = latency;
            DemoRig rig(options);
            QByteArray image;
            const auto result = measureUpdate(rig.formSetup(), latency, blocks, &image);
            if (!result)
                return 1;
            // The window's completion message comes from the sender's side, so the device gets
            // time to finish before its image is compared.
            rig.device().waitForEnd(3000);
            if (rig.device().stats().image != image) {
                std::fprintf(stderr, "the device did not receive the image\n");
                return 1;
            }
            printRow(run, latency, *result);
        }
    }
    return 0;
}

} // namespace vostrel::e2ebench
