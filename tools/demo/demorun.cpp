#include "demo/demorun.h"

#include "app/qtdialogservice.h"
#include "app/unit_maj.h"
#include "buildsettings.h"
#include "demo/demorig.h"
#include "demo/printingdialogs.h"
#include "demo/windowobserver.h"
#include "net/networkmodule.h"
#include "sim/demofirmware.h"
#include "sim/devicesimulator.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace vostrel {

namespace {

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
// --interrupt: the adapter is pulled out at this block and comes back this much later.
constexpr int InterruptBlock = 150;
constexpr int InterruptReplugMs = 1500;
const char *const ReadyButton = "Button_Ready";
const char *const UpdateDeviceButton = "Button_UpdateDevice";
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
    void showMessage(QWidget *parent, const QString &text, const QString &detail) override
    {
        m_sink(PrintingDialogs::messageLine(text, detail));
        QtDialogService::showMessage(parent, text, detail);
    }

private:
    PrintingDialogs::Sink m_sink;
};

} // namespace

DemoRun::DemoRun(const DemoOptions &options, QObject *parent) : QObject(parent), m_options(options)
{}

DemoRun::~DemoRun() = default;

void DemoRun::report(const QString &line)
{
    if (m_observer)
        m_observer->report(line);
    else
        printLine(line);
}

bool DemoRun::start()
{
    if (!startSetting())
        return false;
    printSetting();
    const PrintingDialogs::Sink sink = [this](const QString &line) { report(line); };
    if (m_options.automatic)
        m_dialogs = std::make_unique<PrintingDialogs>(sink);
    else
        m_dialogs = std::make_unique<ReportingQtDialogs>(sink);
    FormSetup setup = m_rig->formSetup();
    if (m_options.fault)
        setup.session.transfer.answerTimeoutMs = FaultAnswerTimeoutMs;
    m_window = std::make_unique<TForm_Base>(*m_dialogs, networkmodule::downloads(), setup);
    m_observer = std::make_unique<WindowObserver>(m_window.get(), printLine, m_options.screenshots);

    // The window asks the program to end after "Update completed !" (or after a firmware file
    // that does not load); the check comes then.
    connect(
        m_window.get(), &TForm_Base::terminationRequested, this, [this] { finish({}); },
        Qt::QueuedConnection);
    // The message box comes over the finished window; its picture is the window at that moment.
    connect(m_window.get(), &TForm_Base::messageShown, this, [this](const QString &) {
        m_observer->screenshot(QString::fromLatin1(MessageScreenshot));
    });
    watchDevice();
    showWindow();
    if (m_window->isTerminationRequested())
        finish(QStringLiteral("the window could not start"));
    return true;
}

bool DemoRun::startSetting()
{
    try {
        QFile resource(QString::fromLatin1(DemoFirmwareResource));
        if (!resource.open(QIODevice::ReadOnly))
            throw std::runtime_error("the demo firmware is missing from the program");
        m_plv = resource.readAll();
        m_expected = DemoFirmware::loadPlv(m_plv, QByteArray(build::FirmwarePassphrase));

        DemoRigOptions options;
        options.plv = m_plv;
        options.device.baud = Baud;
        options.device.latencyMs = AnswerLatencyMs;
        if (m_options.fault) {
            options.device.nakBlock = FaultNakBlock;
            options.device.nakCount = FaultNakCount;
            options.device.loseAckBlock = FaultLostAckBlock;
        }
        if (m_options.interrupt) {
            options.lastingName = true;
            options.device.hangUpAtBlock = InterruptBlock;
            options.device.replugMs = InterruptReplugMs;
        }
        m_rig = std::make_unique<DemoRig>(options);
    } catch (const std::exception &error) {
        printLine(QStringLiteral("demo: cannot start: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    return true;
}

void DemoRun::printSetting() const
{
    printLine(QStringLiteral("firmware server: %1 (%2 bytes, an image of %3 bytes in %4 blocks)")
                  .arg(m_rig->firmwareUrl().toString())
                  .arg(m_plv.size())
                  .arg(m_expected.size())
                  .arg(m_expected.size() / 128));
    printLine(QStringLiteral("simulated device: %1, offered as an FTDI port, %2 baud, answers "
                             "after %3 ms")
                  .arg(m_rig->portPath())
                  .arg(Baud)
                  .arg(AnswerLatencyMs));
    printLine(QStringLiteral("profile folder: %1 (temporary)").arg(m_rig->profileFolder()));
    if (m_options.fault)
        printLine(QStringLiteral("faults: block %1 is refused with %2 NAKs, the ACK of block %3 "
                                 "is lost (the window resends after %4 ms of silence)")
                      .arg(FaultNakBlock)
                      .arg(FaultNakCount)
                      .arg(FaultLostAckBlock)
                      .arg(FaultAnswerTimeoutMs));
    if (m_options.interrupt)
        printLine(QStringLiteral("fault: the adapter is pulled out at block %1 and plugged in "
                                 "again %2 ms later, under the same name")
                      .arg(InterruptBlock)
                      .arg(InterruptReplugMs));
}

void DemoRun::showWindow()
{
    if (!m_options.automatic) {
        m_window->centreOnScreen();
        m_window->show();
        printLine(QStringLiteral("click \"Ready to update !\" in the window"));
        return;
    }
    m_window->show();
    QTimer::singleShot(ClickDelayMs, m_window.get(), [this] { clickReady(); });
    // A run that stops without success ends the demo at once instead of at the timeout.
    connect(m_window.get(), &TForm_Base::statusTextChanged, this,
            [this](const QString &, const QString &text) {
                if (text == QString::fromLatin1(DeviceSession::TextAborted))
                    finish(QStringLiteral("the update stopped without success"));
            });
    connect(m_window.get(), &TForm_Base::updateFinished, this,
            [this](bool succeeded, const QString &) {
                if (succeeded)
                    return;
                if (m_options.interrupt && !m_recovering) {
                    m_recovering = true;
                    recoverWhenBack();
                    return;
                }
                finish(QStringLiteral("the update stopped without success"));
            });
    QTimer::singleShot(AutoTimeoutMs, this, [this] {
        if (m_finished)
            return;
        printLine(QStringLiteral("FAILED: no \"Update completed !\" within %1 s")
                      .arg(AutoTimeoutMs / 1000));
        m_finished = true;
        emit finished(ExitTimedOut);
    });
}

void DemoRun::clickReady()
{
    click(ReadyButton);
}

void DemoRun::click(const char *name)
{
    auto *button = m_window->findChild<QPushButton *>(QString::fromLatin1(name));
    if (!button) {
        finish(QStringLiteral("the window has no button %1").arg(QLatin1String(name)));
        return;
    }
    m_observer->report(QStringLiteral("click: \"%1\"").arg(button->text()));
    button->click();
}

void DemoRun::recoverWhenBack()
{
    const SimulatedDevice::Stats stats = m_rig->device().stats();
    report(QStringLiteral("device: the adapter was pulled out at block %1; the device waits in "
                          "its bootloader, its application erased")
               .arg(stats.blocks + 1));
    auto *back = new QTimer(m_window.get());
    connect(back, &QTimer::timeout, this, [this, back] {
        if (m_rig->device().stats().mode != SimulatedDevice::Mode::Bootloader)
            return;
        back->deleteLater();
        report(QStringLiteral("device: the adapter is back as %1").arg(m_rig->portPath()));
        click(UpdateDeviceButton);
    });
    back->start(DeviceWatchPeriodMs);
}

void DemoRun::watchDevice()
{
    auto *deviceWatch = new QTimer(m_window.get());
    connect(deviceWatch, &QTimer::timeout, this, [this] {
        const SimulatedDevice::Stats now = m_rig->device().stats();
        if (now.naks > m_seen.naks)
            report(QStringLiteral("device: NAK, block %1 refused (%2 NAKs so far); the window "
                                  "sends it again")
                       .arg(now.blocks + 1)
                       .arg(now.naks));
        if (now.duplicates > m_seen.duplicates)
            report(QStringLiteral("device: block %1 came again after its ACK was lost; "
                                  "acknowledged and dropped")
                       .arg(now.blocks));
        m_seen = now;
    });
    deviceWatch->start(DeviceWatchPeriodMs);
}

void DemoRun::finish(const QString &why)
{
    if (m_finished)
        return;
    m_finished = true;
    if (!why.isEmpty())
        m_observer->report(why);
    m_rig->device().waitForEnd(DeviceEndWaitMs);
    emit finished(imageReceived() ? ExitImageReceived : ExitImageNotReceived);
}

bool DemoRun::imageReceived()
{
    const SimulatedDevice::Stats stats = m_rig->device().stats();
    m_observer->report(QStringLiteral("device: %1 blocks accepted in %2 transfers (%3 "
                                      "finished), %4 NAKs sent, %5 repeated blocks acknowledged "
                                      "and dropped, %6 wake-ups")
                           .arg(stats.blocks)
                           .arg(stats.transfers)
                           .arg(stats.transfersFinished)
                           .arg(stats.naks)
                           .arg(stats.duplicates)
                           .arg(stats.wakeups));
    // The window's own image, and the same file loaded apart from the window: a window that
    // built a wrong image fails the check as well.
    const QByteArray image = m_window->firmware().bytes();
    // An interrupted update is finished by the second transfer, from block 1.
    const bool ok = stats.finished() && stats.firmware == image && image == m_expected &&
                    stats.transfers == (m_options.interrupt ? 2 : 1);
    if (ok) {
        printLine(QStringLiteral("OK: the device received exactly the firmware image, "
                                 "FirmwareBuffer[0 .. %1)")
                      .arg(m_expected.size()));
    } else if (image != m_expected) {
        printLine(QStringLiteral("FAILED: the window's firmware image (%1 bytes) is not the "
                                 "demo image (%2 bytes)")
                      .arg(image.size())
                      .arg(m_expected.size()));
    } else {
        printLine(QStringLiteral("FAILED: the device received %1 bytes%2 and %3, the firmware "
                                 "image has %4 bytes")
                      .arg(stats.image.size())
                      .arg(stats.image.size() == image.size() ? QStringLiteral(" that differ")
                                                              : QString())
                      .arg(stats.finished() ? QStringLiteral("the end of the transfer")
                                            : QStringLiteral("no acknowledged end of the transfer"))
                      .arg(image.size()));
    }
    return ok;
}

} // namespace vostrel
