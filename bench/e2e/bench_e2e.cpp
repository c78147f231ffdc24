// Whole update and start-up of the updater.
//
//   bench_e2e update [runs]   click on "Ready to update !" to the message "Update completed !" for
//                             the demo image, against the simulated device at 115200 baud with 1 ms
//                             and 16 ms answer latency, the product's own waits and timer periods;
//                             next to the time the original design's fixed waits and 80 ms pacing
//                             take for the same image, derived in the same run.
//   bench_e2e update-port PORT LATENCY_MS
//                             one such update of the device behind PORT (vostrel-devsim at 115200
//                             baud with that latency), the firmware from a server on 127.0.0.1;
//                             bench/windows/run.sh runs it on Linux and as a Windows program under
//                             wine
//   bench_e2e startup [runs [updater]]
//                             program start to the first painted window (offscreen) and the peak
//                             memory of the process, for the updater and for the smallest Qt widget
//                             program that paints the updater's first texts, started alternately
//                             the same way; `updater` names another build of the updater's
//                             start-up program (an older one, to compare).
#include "e2ebench.h"

#include "app/dialogservice.h"
#include "app/unit_maj.h"
#include "buildsettings.h"
#include "net/networkmodule.h"
#include "sim/demofirmware.h"
#include "sim/loopbackhttpserver.h"
#include "sim/staticportsource.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vostrel::e2ebench {

namespace {

constexpr int BitsPerByte = 10; // 8N1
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
    void showMessage(QWidget *, const QString &text, const QString &) override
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

} // namespace

QByteArray demoPlv()
{
    return DemoFirmware::encodePlv(DemoFirmware::makeHex(DemoFirmware::DemoImageBytes),
                                   QByteArray(build::FirmwarePassphrase));
}

int blocksOf(const QByteArray &plv)
{
    return int(DemoFirmware::loadPlv(plv, QByteArray(build::FirmwarePassphrase)).size() / 128);
}

std::optional<UpdateResult> measureUpdate(const FormSetup &setup, int latencyMs, int blocks,
                                          QByteArray *image)
{
    TimingDialogs dialogs;
    TForm_Base window(dialogs, vostrel::networkmodule::downloads(), setup);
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
    *image = window.firmware().bytes();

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

void printHeader(int blocks)
{
    std::printf("demo image: %d blocks; original per block: %.3f ms write + %.0f ms sleep\n",
                blocks, wireMs(BlockBytes), OriginalPacingMs);
    std::printf("%-4s %-8s %10s %10s %10s %15s %10s %14s\n", "run", "latency", "download",
                "measured", "original", "measured/orig.", "floor", "measured/floor");
}

void printRow(int run, int latencyMs, const UpdateResult &result)
{
    std::printf("%-4d %5d ms %7.1f ms %8.3f s %8.3f s %15.3f %8.3f s %14.3f\n", run, latencyMs,
                result.downloadMs, result.measuredMs / 1000, result.derivedMs / 1000,
                result.measuredMs / result.derivedMs, result.floorMs / 1000,
                result.measuredMs / result.floorMs);
    std::fflush(stdout);
}

int benchUpdateOnPort(const QString &port, int latencyMs)
{
    const QByteArray plv = demoPlv();
    const int blocks = blocksOf(plv);
    LoopbackHttpServer server;
    const QString path = QStringLiteral("/uploads/181025/vostrel.plv");
    server.serve(path, 200, plv);
    QTemporaryDir profile;
    if (!profile.isValid())
        return 1;
    auto ports = std::make_shared<StaticPortSource>();
    ports->setPorts({PortEntry{PortFamily::FTDI, port.toStdString(), {}}});
    FormSetup setup;
    const QString folder = profile.path();
    setup.profileFolder = [folder] { return folder; };
    setup.firmwareUrl = server.url(path);
    setup.portSource = ports;
    QByteArray image;
    const auto result = measureUpdate(setup, latencyMs, blocks, &image);
    if (!result)
        return 1;
    printHeader(blocks);
    printRow(1, latencyMs, *result);
    std::printf("sha256 %s\n",
                QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex().constData());
    return 0;
}

} // namespace vostrel::e2ebench

int main(int argc, char *argv[])
{
    using namespace vostrel::e2ebench;
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 0;
#ifndef Q_OS_WIN
    if (mode == "startup")
        return benchStartup(runs ? runs : 20, argc > 3 ? argv[3] : VOSTREL_STARTUP_UPDATER);
#endif
    const bool onPort = mode == "update-port" && argc == 4;
#ifdef Q_OS_WIN
    if (!onPort) {
#else
    if (mode != "update" && !onPort) {
#endif
        std::fprintf(stderr, "usage: bench_e2e update [runs, 3] | update-port PORT LATENCY_MS | "
                             "startup [runs, 20 [updater program]] (update and startup: POSIX)\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (onPort)
        return benchUpdateOnPort(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
    return benchUpdate(runs ? runs : 3);
}
