// Whole update and start-up of the updater.
//
//   bench_e2e update [runs]   click on "Ready to update !" to the message "Update completed !" for
//                             the demo image, against the simulated device at 115200 baud with 1 ms
//                             and 16 ms answer latency, the product's own waits and timer periods;
//                             next to the time the original design's fixed waits and 80 ms pacing
//                             take for the same image, derived in the same run.
//   bench_e2e startup [runs [updater]]
//                             program start to the first painted window (offscreen) and the peak
//                             memory of the process, for the updater and for the smallest Qt widget
//                             program that paints the updater's first texts, started alternately
//                             the same way; `updater` names another build of the updater's
//                             start-up program (an older one, to compare).
#include "app/dialogservice.h"
#include "app/unit_maj.h"
#include "buildsettings.h"
#include "demo/demofirmware.h"
#include "demo/demorig.h"
#include "devsim/devicesimulator.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace vostrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Baud = 115200;
constexpr int BitsPerByte = 10; // 8N1
constexpr int Latencies[] = {1, 16};
constexpr int UpdateTimeoutMs = 120000;
constexpr int SettleMs = 300; // the window is shown and painted before the click

// The original design, as fixed waits in the order it runs them after the download.
constexpr double OriginalBeforeConnectMs = 1500; // step 3 shown, then the port is opened
constexpr double OriginalAfterProbeMs = 1000;    // probe written, then step 4
constexpr double OriginalBeforeUpdateMs = 500;   // step 4 shown, then the restart command
constexpr double OriginalAfterRestartMs = 5;     // "$R\r\n~" written, then Timer_Boot starts
constexpr double OriginalFirstWakeupMs = 500;    // the first "TE" one timer period later
constexpr double OriginalPacingMs = 80;          // slept after every block
constexpr int BlockBytes = 133;
constexpr int WakeupBytes = 2; // "TE"
constexpr int AnswerBytes = 1; // "C", ACK
constexpr int EotBytes = 1;

double wireMs(int bytes)
{
    return 1000.0 * bytes * BitsPerByte / Baud;
}

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Runs the event loop until `done` holds or the time is up; true when it holds.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Answers the window's dialogs at once and notes when "Update completed !" came.
class TimingDialogs : public DialogService
{
public:
    void showMessage(QWidget *, const QString &text) override
    {
        if (text == QString::fromLatin1(TForm_Base::TextUpdateCompleted))
            completed = Clock::now();
        else
            other = text;
    }
    ErrorChoice reportError(QWidget *, const QString &text) override
    {
        other = text;
        return ErrorChoice::GoOn;
    }
    QString openFile(QWidget *, const OpenDialogSettings &) override { return {}; }
    bool askYesNo(QWidget *, const QString &) override { return false; }

    std::optional<Clock::time_point> completed;
    QString other;
};

// Notes when a widget is shown.
struct UpdateResult
{
    double measuredMs = 0;
    double downloadMs = 0; // click to step 3 shown: download, decryption and load
    double derivedMs = 0;
    double floorMs = 0; // the same waits as the window keeps, and a stop-and-wait transfer
};

std::optional<UpdateResult> measureUpdate(const QByteArray &plv, int latencyMs, int blocks)
{
    DemoRigOptions options;
    options.plv = plv;
    options.device.baud = Baud;
    options.device.latencyMs = latencyMs;
    DemoRig rig(options);
    TimingDialogs dialogs;
    TForm_Base window(dialogs, rig.formSetup()); // the product's waits, periods and limits
    std::optional<Clock::time_point> step3Shown;
    QObject::connect(&window, &TForm_Base::stepEntered, &window, [&](int step, const QString &) {
        if (step == 3 && !step3Shown)
            step3Shown = Clock::now();
    });
    window.show();
    runUntil([] { return false; }, SettleMs);

    auto *ready = window.findChild<QPushButton *>(QStringLiteral("Button_Ready"));
    const Clock::time_point click = Clock::now();
    ready->click();
    if (!runUntil([&] { return dialogs.completed.has_value() || !dialogs.other.isEmpty(); },
                  UpdateTimeoutMs) ||
        !dialogs.completed || !step3Shown) {
        std::fprintf(stderr, "update did not complete: %s\n", qPrintable(dialogs.other));
        return std::nullopt;
    }
    rig.device().waitForEnd(3000);
    if (rig.device().stats().image != window.firmware().bytes()) {
        std::fprintf(stderr, "the device did not receive the image\n");
        return std::nullopt;
    }

    UpdateResult result;
    result.measuredMs = msBetween(click, *dialogs.completed);
    result.downloadMs = msBetween(click, *step3Shown);
    // The original: the same download, then its fixed waits, the first "TE" one timer period
    // after the restart, the device's "C" (two bytes in, the latency, one byte out), then every
    // block written and followed by 80 ms of sleep, then EOT.
    result.derivedMs = result.downloadMs + OriginalBeforeConnectMs + OriginalAfterProbeMs +
                       OriginalBeforeUpdateMs + OriginalAfterRestartMs + OriginalFirstWakeupMs +
                       wireMs(WakeupBytes) + latencyMs + wireMs(AnswerBytes) +
                       blocks * (wireMs(BlockBytes) + OriginalPacingMs) + wireMs(EotBytes);
    // The floor of this design: the download as measured, the wizard's waits that the window keeps,
    // then every block and its ACK on the wire with one answer latency each, then EOT and its ACK.
    result.floorMs = result.downloadMs + OriginalBeforeConnectMs + OriginalAfterProbeMs +
                     OriginalBeforeUpdateMs + OriginalAfterRestartMs + OriginalFirstWakeupMs +
                     wireMs(WakeupBytes) + latencyMs + wireMs(AnswerBytes) +
                     blocks * (wireMs(BlockBytes) + latencyMs + wireMs(AnswerBytes)) +
                     wireMs(EotBytes) + latencyMs + wireMs(AnswerBytes);
    return result;
}

int benchUpdate(int runs)
{
    const QByteArray plv = DemoFirmware::encodePlv(
        DemoFirmware::makeHex(DemoFirmware::DemoImageBytes), QByteArray(build::FirmwarePassphrase));
    const int blocks =
        int(DemoFirmware::loadPlv(plv, QByteArray(build::FirmwarePassphrase)).size() / 128);
    std::printf("demo image: %d blocks; original per block: %.3f ms write + %.0f ms sleep\n",
                blocks, wireMs(BlockBytes), OriginalPacingMs);
    std::printf("%-4s %-8s %10s %10s %10s %15s %10s %14s\n", "run", "latency", "download",
                "measured", "original", "measured/orig.", "floor", "measured/floor");
    for (int run = 1; run <= runs; ++run) {
        for (const int latency : Latencies) {
            const auto result = measureUpdate(plv, latency, blocks);
            if (!result)
                return 1;
            std::printf("%-4d %5d ms %7.1f ms %8.3f s %8.3f s %15.3f %8.3f s %14.3f\n", run,
                        latency, result->downloadMs, result->measuredMs / 1000,
                        result->derivedMs / 1000, result->measuredMs / result->derivedMs,
                        result->floorMs / 1000, result->measuredMs / result->floorMs);
            std::fflush(stdout);
        }
    }
    return 0;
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
        if (!entry.startsWith("HOME=") && !entry.startsWith("QT_QPA_PLATFORM="))
            env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("HOME=" + QFile::encodeName(home));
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
    while (::read(out[0], &c, 1) == 1) {
        line.append(c);
        if (c == '\n') {
            painted = Clock::now();
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!painted || line != "painted\n" || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return StartResult{msBetween(start, *painted), usage.ru_maxrss};
}

int benchStartup(int runs, const char *updater)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const char *programs[2] = {VOSTREL_STARTUP_REFERENCE, updater};
    std::vector<double> times[2], peaks[2];
    // One start of each to warm the file cache, then alternate which one goes first.
    for (const char *program : programs)
        startOnce(program, home.path());
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 2; ++k) {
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

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 0;
    if (mode == "startup")
        return benchStartup(runs ? runs : 20, argc > 3 ? argv[3] : VOSTREL_STARTUP_UPDATER);
    if (mode != "update") {
        std::fprintf(stderr,
                     "usage: bench_e2e update [runs, 3] | startup [runs, 20 [updater program]]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return benchUpdate(runs ? runs : 3);
}
