// vostrel-demo: the updater's main job on a built-in simulated setting. The real window runs
// against a firmware server on 127.0.0.1 and a simulated Vostrel device on a pseudo-terminal,
// offered by the port list as an FTDI adapter at 115200 baud. With a display the person clicks
// "Ready to update !"; with --auto (offscreen) the demo clicks, reports every step, label text,
// progress and dialog as it happens, saves a picture of each step and checks that the device
// received exactly the firmware image. --fault adds a NAK burst and a lost ACK.
#include "app/qtdialogservice.h"
#include "app/unit_maj.h"
#include "buildsettings.h"
#include "demo/demofirmware.h"
#include "demo/demorig.h"
#include "demo/printingdialogs.h"
#include "demo/windowobserver.h"
#include "devsim/devicesimulator.h"
#include "loopbackhttpserver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace vostrel;

namespace {

constexpr int ExitImageReceived = 0;
constexpr int ExitImageNotReceived = 1;
constexpr int ExitTimedOut = 2;
constexpr int ExitSetupError = 3;

const char *const DemoFirmwareResource = ":/demo/demo.plv";
constexpr int Baud = 115200;
constexpr int AnswerLatencyMs = 4; // a USB serial adapter with a low latency timer
// The person's click comes a moment after the window appeared.
constexpr int ClickDelayMs = 300;
// A whole demo run takes about 8 s (the wizard's pauses and 384 blocks at 115200 baud).
constexpr int AutoTimeoutMs = 90000;
// How long the device may take to send its last answer after the window finished.
constexpr int DeviceEndWaitMs = 3000;
// A lost ACK is noticed after this much silence; the product waits longer for a slow adapter,
// the demo keeps its recovery short enough to watch.
constexpr int FaultAnswerTimeoutMs = 1000;
// The faults of --fault: a burst of NAKs on one block, and a block whose ACK gets lost.
constexpr int FaultNakBlock = 5;
constexpr int FaultNakCount = 3;
constexpr int FaultLostAckBlock = 40;
// How often the device's counters are looked at, to tell its side of a fault.
constexpr int DeviceWatchPeriodMs = 5;
const char *const ReadyButton = "Button_Ready";
const char *const MessageScreenshot = "step4-update-completed";

void printLine(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// The dialogs with a person in front of the screen: the real message boxes, each also reported.
class ReportingQtDialogs : public QtDialogService
{
public:
    explicit ReportingQtDialogs(PrintingDialogs::Sink sink) : m_sink(std::move(sink)) {}
    void showMessage(QWidget *parent, const QString &text) override
    {
        QString line = text;
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n"));
        m_sink(QString::fromLatin1(PrintingDialogs::MessageLine).arg(line));
        QtDialogService::showMessage(parent, text);
    }

private:
    PrintingDialogs::Sink m_sink;
};

} // namespace

int main(int argc, char *argv[])
{
    // Without a display the demo runs offscreen and clicks for the person, also when started by
    // hand without --auto.
    const bool noDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    bool automaticAsked = false;
    for (int k = 1; k < argc; ++k)
        automaticAsked =
            automaticAsked || qstrcmp(argv[k], "--auto") == 0 || qstrcmp(argv[k], "--fault") == 0;
    if ((noDisplay || automaticAsked) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vostrel-demo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vostrel Firmware Updater"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Vostrel Firmware Updater on a built-in simulated setting: a firmware server on "
        "127.0.0.1 and a simulated device on a pseudo-terminal. Exit status 0 when the device "
        "received exactly the firmware image, 1 when it did not, 2 when the run timed out, 3 when "
        "the setting could not be started."));
    parser.addHelpOption();
    const QCommandLineOption autoOption(
        QStringLiteral("auto"),
        QStringLiteral("Click for the person, answer the dialogs, report what happens."));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("As --auto, with a burst of NAKs and a lost ACK to show the recovery."));
    const QCommandLineOption screenshotsOption(
        QStringLiteral("screenshots"), QStringLiteral("Save a picture of each step in <dir>."),
        QStringLiteral("dir"));
    parser.addOptions({autoOption, faultOption, screenshotsOption});
    parser.process(app);
    const bool fault = parser.isSet(faultOption);
    const bool automatic = fault || parser.isSet(autoOption) || noDisplay;

    std::unique_ptr<WindowObserver> observer;
    const auto report = [&observer](const QString &line) {
        if (observer)
            observer->report(line);
        else
            printLine(line);
    };

    QByteArray plv;
    QByteArray expected;
    std::unique_ptr<DemoRig> rig;
    try {
        QFile resource(QString::fromLatin1(DemoFirmwareResource));
        if (!resource.open(QIODevice::ReadOnly))
            throw std::runtime_error("the demo firmware is missing from the program");
        plv = resource.readAll();
        expected = DemoFirmware::loadPlv(plv, QByteArray(build::FirmwarePassphrase));

        DemoRigOptions options;
        options.plv = plv;
        options.device.baud = Baud;
        options.device.latencyMs = AnswerLatencyMs;
        if (fault) {
            options.device.nakBlock = FaultNakBlock;
            options.device.nakCount = FaultNakCount;
            options.device.loseAckBlock = FaultLostAckBlock;
        }
        rig = std::make_unique<DemoRig>(options);
    } catch (const std::exception &error) {
        printLine(QStringLiteral("demo: cannot start: %1").arg(QString::fromUtf8(error.what())));
        return ExitSetupError;
    }

    printLine(QStringLiteral("firmware server: %1 (%2 bytes, an image of %3 bytes in %4 blocks)")
                  .arg(rig->firmwareUrl().toString())
                  .arg(plv.size())
                  .arg(expected.size())
                  .arg(expected.size() / 128));
    printLine(QStringLiteral("simulated device: %1, offered as an FTDI port, %2 baud, answers "
                             "after %3 ms")
                  .arg(rig->portPath())
                  .arg(Baud)
                  .arg(AnswerLatencyMs));
    printLine(QStringLiteral("profile folder: %1 (temporary)").arg(rig->profileFolder()));
    if (fault)
        printLine(QStringLiteral("faults: block %1 is refused with %2 NAKs, the ACK of block %3 "
                                 "is lost (the window resends after %4 ms of silence)")
                      .arg(FaultNakBlock)
                      .arg(FaultNakCount)
                      .arg(FaultLostAckBlock)
                      .arg(FaultAnswerTimeoutMs));

    PrintingDialogs printingDialogs(report);
    ReportingQtDialogs qtDialogs(report);
    DialogService &dialogs = automatic ? static_cast<DialogService &>(printingDialogs)
                                       : static_cast<DialogService &>(qtDialogs);

    FormSetup setup = rig->formSetup();
    if (fault)
        setup.transfer.answerTimeoutMs = FaultAnswerTimeoutMs;
    TForm_Base window(dialogs, setup);
    observer =
        std::make_unique<WindowObserver>(&window, printLine, parser.value(screenshotsOption));

    bool finished = false;
    const auto finish = [&](const QString &why) {
        if (finished)
            return;
        finished = true;
        if (!why.isEmpty())
            observer->report(why);
        rig->device().waitForEnd(DeviceEndWaitMs);
        const SimulatedDevice::Stats stats = rig->device().stats();
        observer->report(QStringLiteral("device: %1 blocks accepted, %2 NAKs sent, %3 repeated "
                                        "blocks acknowledged and dropped, %4 wake-ups")
                             .arg(stats.blocks)
                             .arg(stats.naks)
                             .arg(stats.duplicates)
                             .arg(stats.wakeups));
        // The window's own image, and the same file loaded apart from the window: a window that
        // built a wrong image fails the check as well.
        const QByteArray image = window.firmware().bytes();
        const bool ok = stats.mode == SimulatedDevice::Mode::Finished && stats.image == image &&
                        image == expected;
        if (ok) {
            printLine(QStringLiteral("OK: the device received exactly the firmware image, "
                                     "FirmwareBuffer[0 .. %1)")
                          .arg(expected.size()));
        } else if (image != expected) {
            printLine(QStringLiteral("FAILED: the window's firmware image (%1 bytes) is not the "
                                     "demo image (%2 bytes)")
                          .arg(image.size())
                          .arg(expected.size()));
        } else {
            printLine(QStringLiteral("FAILED: the device received %1 bytes%2 and %3, the firmware "
                                     "image has %4 bytes")
                          .arg(stats.image.size())
                          .arg(stats.image.size() == image.size() ? QStringLiteral(" that differ")
                                                                  : QString())
                          .arg(stats.mode == SimulatedDevice::Mode::Finished
                                   ? QStringLiteral("the end of the transfer")
                                   : QStringLiteral("no acknowledged end of the transfer"))
                          .arg(image.size()));
        }
        QCoreApplication::exit(ok ? ExitImageReceived : ExitImageNotReceived);
    };

    // The window asks the program to end after "Update completed !" (or after a firmware file
    // that does not load); the check comes then.
    QObject::connect(
        &window, &TForm_Base::terminationRequested, &app, [&] { finish({}); },
        Qt::QueuedConnection);
    // The message box comes over the finished window; its picture is the window at that moment.
    QObject::connect(&window, &TForm_Base::messageShown, &window, [&](const QString &) {
        observer->screenshot(QString::fromLatin1(MessageScreenshot));
    });

    // What the device sees of a fault and its recovery: each NAK it sends and each block that
    // came again.
    SimulatedDevice::Stats seen;
    auto *deviceWatch = new QTimer(&window);
    QObject::connect(deviceWatch, &QTimer::timeout, &window, [&] {
        const SimulatedDevice::Stats now = rig->device().stats();
        if (now.naks > seen.naks)
            report(QStringLiteral("device: NAK, block %1 refused (%2 NAKs so far); the window "
                                  "sends it again")
                       .arg(now.blocks + 1)
                       .arg(now.naks));
        if (now.duplicates > seen.duplicates)
            report(QStringLiteral("device: block %1 came again after its ACK was lost; "
                                  "acknowledged and dropped")
                       .arg(now.blocks));
        seen = now;
    });
    deviceWatch->start(DeviceWatchPeriodMs);

    if (automatic) {
        window.show();
        QTimer::singleShot(ClickDelayMs, &window, [&] {
            auto *ready = window.findChild<QPushButton *>(QString::fromLatin1(ReadyButton));
            if (!ready) {
                finish(QStringLiteral("the window has no \"Ready to update !\" button"));
                return;
            }
            observer->report(QStringLiteral("click: \"%1\"").arg(ready->text()));
            ready->click();
        });
        // A run that stops without success ends the demo at once instead of at the timeout.
        QObject::connect(&window, &TForm_Base::statusTextChanged, &window,
                         [&](const QString &, const QString &text) {
                             if (text == QString::fromLatin1(DeviceSession::TextAborted))
                                 finish(QStringLiteral("the update stopped without success"));
                         });
        QObject::connect(&window, &TForm_Base::updateFinished, &window,
                         [&](bool succeeded, const QString &) {
                             if (!succeeded)
                                 finish(QStringLiteral("the update stopped without success"));
                         });
        QTimer::singleShot(AutoTimeoutMs, &app, [&] {
            if (finished)
                return;
            printLine(QStringLiteral("FAILED: no \"Update completed !\" within %1 s")
                          .arg(AutoTimeoutMs / 1000));
            finished = true;
            QCoreApplication::exit(ExitTimedOut);
        });
    } else {
        window.centreOnScreen();
        window.show();
        printLine(QStringLiteral("click \"Ready to update !\" in the window"));
    }
    if (window.isTerminationRequested())
        finish(QStringLiteral("the window could not start"));
    return app.exec();
}
