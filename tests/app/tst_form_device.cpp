// Drives the real updater window offscreen through steps 3 and 4 against a simulated device on a
// pseudo-terminal: detection (manual and scan), the bootloader entry and the acknowledged transfer,
// its failures and the ways out of them.
#include "app/unit_maj.h"
#include "expectedtexts.h"
#include "linetracefile.h"
#include "profiletestcase.h"
#include "protocol/wire.h"
#include "sim/demofirmware.h"
#include "sim/devicesimulator.h"
#include "sim/ptypair.h"
#include "sim/simulateddevice.h"
#include "sim/staticportsource.h"
#include "testwindow.h"
#include "update/devicesession.h"
#include "update/linetrace.h"
#include "widgets/colorprogress.h"
#include "widgets/serialportlist.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;
using namespace vostrel;

Q_DECLARE_METATYPE(vostrel::DeviceSimOptions)

namespace {
// Long enough for any answer on a busy machine; a lost answer costs this much.
constexpr int AnswerTimeoutMs = 300;
constexpr int EndTimeoutMs = 20000;
const QByteArray Restart = QByteArray(wire::RestartCommand) + wire::RestartConfirm;

// The device without a thread: the simulated device's logic on a pty, run by the test's own
// event loop. Its logic can be swapped, as a device that is power-cycled.
class LocalDevice : public QObject
{
public:
    explicit LocalDevice(const DeviceSimOptions &options = {})
        : m_core(std::make_unique<SimulatedDevice>(options)),
          m_notifier(m_pty.masterFd(), QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { onBytes(); });
    }

    QString path() const { return m_pty.slavePath(); }
    void replace(const DeviceSimOptions &options)
    {
        m_core = std::make_unique<SimulatedDevice>(options);
    }
    const SimulatedDevice &core() const { return *m_core; }
    // Wakes the bootloader as a "TE" would, and sends its answer.
    void wakeUp() { answer(m_core->feed(wire::WakeUp)); }
    // From the answer to this block on, answers are held until release().
    void holdFromBlock(int block) { m_holdFromBlock = block; }
    void release()
    {
        m_holdFromBlock = 0;
        m_pty.write(m_held);
        m_held.clear();
    }
    bool holding() const { return !m_held.isEmpty(); }
    // Everything the updater wrote, in order.
    QByteArray received;

private:
    void onBytes()
    {
        const QByteArray bytes = m_pty.readAvailable();
        received += bytes;
        answer(m_core->feed(bytes));
    }
    void answer(const QList<SimulatedDevice::Answer> &answers)
    {
        for (const SimulatedDevice::Answer &answer : answers) {
            if (m_holdFromBlock > 0 && m_core->stats().blocks >= m_holdFromBlock)
                m_held += answer.bytes;
            else
                m_pty.write(answer.bytes);
        }
    }

    Pty m_pty;
    std::unique_ptr<SimulatedDevice> m_core;
    QSocketNotifier m_notifier;
    int m_holdFromBlock = 0;
    QByteArray m_held;
};

struct Window : TestWindow
{
    Window(const QString &profile, const QStringList &ports, int answerTimeoutMs = AnswerTimeoutMs,
           std::chrono::milliseconds afterProbe = 5ms, std::chrono::milliseconds timerPeriod = 20ms,
           std::chrono::milliseconds beforeConnect = 5ms,
           std::function<bool(const QString &)> clearToSend = {})
        : TestWindow(setupFor(profile, answerTimeoutMs, afterProbe, timerPeriod, beforeConnect,
                              std::move(clearToSend)))
    {
        setPorts(ports);
    }

    static FormSetup setupFor(const QString &profile, int answerTimeoutMs,
                              std::chrono::milliseconds afterProbe,
                              std::chrono::milliseconds timerPeriod,
                              std::chrono::milliseconds beforeConnect,
                              std::function<bool(const QString &)> clearToSend)
    {
        FormSetup setup = quickSetup(profile);
        setup.waits = {beforeConnect, 5ms};
        setup.session.manualProbeWait = afterProbe;
        setup.session.tickPeriod = timerPeriod;
        setup.session.transfer.answerTimeoutMs = answerTimeoutMs;
        setup.clearToSend = std::move(clearToSend);
        return setup;
    }

    QString label(const QString &name) const { return text(name); }

    // Loads a plain HEX file of `size` bytes through "Load file"; the wizard then enters step 3
    // and, after its pause, connects to the first port of the list.
    bool loadImage(const QString &folder, int size)
    {
        const QString path = folder + QStringLiteral("/image.hex");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(vostrel::DemoFirmware::makeHex(size, quint32(size))) < 0)
            return false;
        file.close();
        return loadFile(path);
    }
    QByteArray image() const { return form->firmware().bytes(); }

    bool failed() const { return label(QStringLiteral("Label_Message")) == expected::UpdateFailed; }
    bool ended() const { return form->isTerminationRequested() || failed(); }

    QString failureBox(const QString &reason) const
    {
        return QString::fromLatin1(expected::UpdateFailedBox).arg(reason);
    }

    void verifySucceeded(const QByteArray &received) const
    {
        QVERIFY(form->isTerminationRequested());
        QCOMPARE(label(QStringLiteral("Label_Message")), expected::Success);
        QCOMPARE(dialogs.texts(RecordingDialogs::Kind::Message),
                 QStringList{expected::UpdateCompleted});
        QCOMPARE(received, image());
        auto *progress = get<TColorProgress>(QStringLiteral("ColorProgress_Update"));
        QCOMPARE(progress->maxValue(), int(image().size() / 128));
        QCOMPARE(progress->progress(), progress->maxValue());
        QCOMPARE(outcomes.value(outcomes.size() - 1), true);
    }

    void verifyFailed(const QString &reason) const
    {
        QVERIFY(!form->isTerminationRequested());
        QCOMPARE(label(QStringLiteral("Label_Message")), expected::UpdateFailed);
        QCOMPARE(dialogs.texts(RecordingDialogs::Kind::Message).value(0), failureBox(reason));
        QVERIFY(
            !dialogs.texts(RecordingDialogs::Kind::Message).contains(expected::UpdateCompleted));
        auto *button = get<QPushButton>(QStringLiteral("Button_UpdateDevice"));
        QVERIFY(button->isVisible());
        QVERIFY(button->isEnabled());
        QVERIFY(!form->isTransferRunning());
        QVERIFY(log().join(u'\n').contains(reason));
        QCOMPARE(outcomes.value(0), false);
        // Beside "Update failed !": why, and how to finish the update.
        const QString detail = get(QStringLiteral("Label_Message"))->accessibleDescription();
        QVERIFY2(detail.startsWith(reason) && detail.contains(QStringLiteral("Update device")),
                 qPrintable(detail));
    }
};

} // namespace

class TestFormDevice : public ProfileTestCase
{
    Q_OBJECT

private slots:
    void transfer_data()
    {
        QTest::addColumn<DeviceSimOptions>("options");
        QTest::addColumn<QString>("failure"); // empty: the update completes

        const DeviceSimOptions plain;
        QTest::newRow("plain") << plain << QString();
        DeviceSimOptions options = plain;
        options.nakBlock = 3;
        options.nakCount = 4;
        QTest::newRow("NAK burst") << options << QString();
        options = plain;
        options.loseAckBlock = 2;
        QTest::newRow("lost ACK") << options << QString();
        options = plain;
        options.nakEotCount = 2;
        options.garbageAtBlock = 5;
        QTest::newRow("garbage, NAK on EOT") << options << QString();
        options = plain;
        options.garbageAtBlock = 4;
        options.garbage = QByteArray(1, wire::StartRequest);
        QTest::newRow("a \"C\" during the transfer starts no second one") << options << QString();
        options = plain;
        options.cancelAtBlock = 3;
        QTest::newRow("cancel") << options << QString(expected::Cancelled);
        options = plain;
        options.hangUpAtBlock = 3;
        QTest::newRow("hang-up") << options << QString(expected::Disconnected);
        options = plain;
        options.silentFromBlock = 3;
        QTest::newRow("silence") << options << QStringLiteral("block 3 got no answer 10 times");
    }

    // Step 3 finds the device through the list, step 4 restarts it and sends the image.
    void transfer()
    {
        QFETCH(DeviceSimOptions, options);
        QFETCH(QString, failure);
        DeviceSimulator device(options);
        device.start();
        Window w(m_profile->path(), {device.portPath()},
                 failure == expected::NoAnswer ? 100 : AnswerTimeoutMs);
        QVERIFY(w.loadImage(m_profile->path(), 12 * 128 - 40));

        QTRY_VERIFY_WITH_TIMEOUT(w.ended(), EndTimeoutMs);
        QCOMPARE(w.label(QStringLiteral("Label_Comment3")), expected::PortOpened);
        if (failure.isEmpty()) {
            QVERIFY(device.waitForEnd(5000));
            w.verifySucceeded(device.stats().image);
        } else {
            w.verifyFailed(failure);
            QCOMPARE(w.form->isPortOpen(), failure != expected::Disconnected);
            QVERIFY(w.log().join(u'\n').contains(QStringLiteral("(block 3)")));
        }
    }

    // The window started with --trace records its line: every byte the device received and
    // sent, and the line's events, in the trace that vostrel-flash writes.
    void traceRecordsTheWindowsLine()
    {
        DeviceSimOptions options;
        options.recordLine = true;
        options.nakBlock = 2;
        DeviceSimulator device(options);
        device.start();
        const QString path = m_profile->path() + QStringLiteral("/trace.jsonl");
        LineTrace trace(path, LineTrace::DefaultMaxMiB, QStringLiteral("vostrel-updater"),
                        QStringLiteral("9.9"), {QStringLiteral("vostrel-updater")});
        {
            Window w(m_profile->path(), {device.portPath()});
            w.form->setTrace(&trace);
            QVERIFY(w.loadImage(m_profile->path(), 4 * 128));
            QTRY_VERIFY_WITH_TIMEOUT(w.ended(), EndTimeoutMs);
            QVERIFY(device.waitForEnd(5000));
            w.verifySucceeded(device.stats().image);
        }
        const linetracefile::Trace read = linetracefile::read(path);
        QVERIFY2(read.fault.isEmpty(), qPrintable(read.fault));
        QCOMPARE(read.start.value("program").toString(), QStringLiteral("vostrel-updater"));
        const linetracefile::TracedPort port = read.ports.value(device.portPath());
        QCOMPARE(port.written, device.lineIn());
        QCOMPARE(port.read, device.lineOut());
        const QStringList events = linetracefile::eventNames(port);
        for (const char *event : {"opened", "phase", "retry", "finished"})
            QVERIFY2(events.contains(event), qPrintable(events.join(u' ')));
    }

    // A failed transfer leaves the way open: "Update device" enters the bootloader again.
    void retryAfterFailureSucceeds()
    {
        DeviceSimOptions cancelling;
        cancelling.cancelAtBlock = 2;
        LocalDevice device(cancelling);
        Window w(m_profile->path(), {device.path()});
        QVERIFY(w.loadImage(m_profile->path(), 5 * 128));
        QTRY_VERIFY_WITH_TIMEOUT(w.ended(), EndTimeoutMs);
        w.verifyFailed(expected::Cancelled);

        // The device waits in its bootloader, as a broken transfer leaves it.
        QCOMPARE(device.core().mode(), SimulatedDevice::Mode::Bootloader);
        w.dialogs.calls.clear();
        QTest::mouseClick(w.get<QPushButton>(QStringLiteral("Button_UpdateDevice")),
                          Qt::LeftButton);
        QCOMPARE(w.label(QStringLiteral("Label_Message")), expected::WaitingBootloader);
        QVERIFY(!w.get(QStringLiteral("Button_UpdateDevice"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(device.core().stats().image);
        QCOMPARE(device.received.count(Restart), 2);
    }

    // A bootloader that never asks for data: 20 wake-ups, "Aborded!" on the next tick, then the
    // user can try again.
    void abortAfterTwentyWakeUpsThenUpdateDevice_data()
    {
        QTest::addColumn<bool>("press");
        QTest::newRow("\"Update device\" pressed") << true;
        QTest::newRow("late start request") << false;
    }
    void abortAfterTwentyWakeUpsThenUpdateDevice()
    {
        QFETCH(bool, press);
        DeviceSimOptions silent;
        silent.startAfterWakeups = DeviceSimOptions::Never;
        LocalDevice device(silent);
        Window w(m_profile->path(), {device.path()});
        QVERIFY(w.loadImage(m_profile->path(), 2 * 128));

        QTRY_COMPARE_WITH_TIMEOUT(w.label(QStringLiteral("Label_Message")),
                                  QString(expected::Aborted), EndTimeoutMs);
        QTRY_COMPARE(device.core().stats().wakeups, DeviceSessionConfig().maxBootRetries);
        // No wake-up follows the abort.
        QTest::qWait(100);
        QCOMPARE(device.received.count(wire::WakeUp), DeviceSessionConfig().maxBootRetries);
        auto *button = w.get<QPushButton>(QStringLiteral("Button_UpdateDevice"));
        QVERIFY(button->isVisible());
        QVERIFY(button->isEnabled());
        QVERIFY(w.form->isPortOpen());
        // Beside "Aborded!": why, and what to do.
        const QString detail = w.get(QStringLiteral("Label_Message"))->accessibleDescription();
        QVERIFY2(detail.startsWith(
                     QStringLiteral("The device did not start its bootloader: is it switched on?")),
                 qPrintable(detail));
        QVERIFY(detail.contains(QStringLiteral("\"Update device\"")));

        if (press) {
            device.replace({});
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            DeviceSimOptions late;
            late.startInBootloader = true;
            device.replace(late);
            // While the late transfer runs there is nothing to press.
            device.holdFromBlock(1);
            device.wakeUp();
            QTRY_VERIFY_WITH_TIMEOUT(device.holding(), EndTimeoutMs);
            QCOMPARE(w.label(QStringLiteral("Label_Message")), expected::Updating);
            QVERIFY(!button->isVisible());
            QVERIFY(!button->isEnabled());
            device.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(device.core().stats().image);
    }

    // The list offers FTDI adapters only, and takes in a device plugged in after start-up when
    // the user is ready.
    void portListOffersFtdiAdaptersAndRefreshesOnReady()
    {
        Window w(m_profile->path(), {});
        auto *list = w.get<TSerialPortList>(QStringLiteral("SerialPortList"));
        QCOMPARE(list->count(), 0);
        w.ports->setPorts({{PortFamily::Native, "/dev/ttyS0", {}},
                           {PortFamily::FTDI, "/dev/ttyUSB1", {}},
                           {PortFamily::CPX, "/dev/ttyUSB2", {}},
                           {PortFamily::Bluetooth, "/dev/rfcomm0", {}},
                           {PortFamily::FTDI, "/dev/ttyUSB3", {}}});
        QTest::mouseClick(w.get<QPushButton>(QStringLiteral("Button_Ready")), Qt::LeftButton);
        QCOMPARE(w.form->step(), 2);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->itemText(0), QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(list->itemText(1), QStringLiteral("/dev/ttyUSB3"));
        QCOMPARE(list->Text(), QStringLiteral("/dev/ttyUSB1"));
    }

    // A port that does not open says why, in the status line's tooltip and accessible
    // description and in the log; the status line keeps its short text.
    void openPortErrorSaysWhy()
    {
        const QString gone = m_profile->path() + QStringLiteral("/ttyUSB9");
        Window w(m_profile->path(), {gone});
        QVERIFY(w.loadImage(m_profile->path(), 128));
        QTRY_COMPARE(w.label(QStringLiteral("Label_Comment3")), QString(expected::OpenPortError));
        QWidget *label = w.get(QStringLiteral("Label_Comment3"));
        const QString why = label->accessibleDescription();
        QVERIFY2(why.startsWith(QStringLiteral("no such device: ") + gone), qPrintable(why));
        QVERIFY2(label->toolTip().contains(why.toHtmlEscaped()), qPrintable(label->toolTip()));
        QVERIFY(w.log().contains(QStringLiteral("Open port error: ") + why));

        // A file that is no serial port.
        QFile plain(gone);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        w.click(QStringLiteral("Button_Connect"));
        QCOMPARE(label->accessibleDescription(), gone + " is not a serial port");
        QVERIFY(label->toolTip().contains(gone + " is not a serial port"));
    }

    // A port whose name cannot be read is reported once, at start-up; the ports read before it
    // are offered and the wizard goes on.
    void portListErrorNeverStopsTheWizard()
    {
        auto source = std::make_shared<StaticPortSource>();
        source->setPorts({{PortFamily::FTDI, "/dev/ttyUSB1", {}},
                          {PortFamily::FTDI, {}, "Invalid data type for 'x'"}});
        FormSetup setup = TestWindow::quickSetup(m_profile->path());
        setup.portSource = source;
        TestWindow w(setup);
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::Error),
                 QStringList{"Invalid data type for 'x'"});
        QCOMPARE(w.form->step(), 1);
        QCOMPARE(w.form->size(), QSize(314, 149));

        w.click(QStringLiteral("Button_Ready"));
        QCOMPARE(w.form->step(), 2);
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::Error).size(), 1);
        QCOMPARE(w.get<TSerialPortList>(QStringLiteral("SerialPortList"))->Text(),
                 QStringLiteral("/dev/ttyUSB1"));
    }

    // Nothing in the list: the open fails. A device plugged in afterwards is found by "Connect".
    void manualConnectWithEmptyList()
    {
        Window w(m_profile->path(), {});
        QVERIFY(w.loadImage(m_profile->path(), 128));
        QTRY_COMPARE(w.label(QStringLiteral("Label_Comment3")), QString(expected::OpenPortError));
        QCOMPARE(w.form->step(), 3);
        QVERIFY(!w.form->isPortOpen());
        // Not "no such device:  does not exist": no adapter at all.
        QCOMPARE(w.get(QStringLiteral("Label_Comment3"))->accessibleDescription(),
                 QStringLiteral("no FTDI adapter found: plug the device in and press Connect"));
        QVERIFY(w.get<QRadioButton>(QStringLiteral("RadioButton_ManualConnect"))->isChecked());
        QVERIFY(w.get(QStringLiteral("SerialPortList"))->isVisible());
        QVERIFY(w.get(QStringLiteral("Button_Connect"))->isVisible());

        LocalDevice device;
        w.setPorts({device.path()});
        QTest::mouseClick(w.get<QPushButton>(QStringLiteral("Button_Connect")), Qt::LeftButton);
        QCOMPARE(w.label(QStringLiteral("Label_Comment3")), expected::PortOpened);
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        QVERIFY(device.received.startsWith(wire::Probe));
        w.verifySucceeded(device.core().stats().image);
    }

    void scan_data()
    {
        QTest::addColumn<bool>("deviceClearToSend");
        QTest::newRow("device found") << true;
        QTest::newRow("device's CTS off: never probed") << false;
    }

    // "Auto" walks the list; of several ports only one answers the probe.
    void scan()
    {
        QFETCH(bool, deviceClearToSend);
        Pty quiet1, quiet2, quiet3;
        LocalDevice device;
        const QStringList ports{quiet1.slavePath(), quiet2.slavePath(), device.path(),
                                quiet3.slavePath()};
        // A tick period long enough for the reply to be read before the next tick closes the
        // port on a busy machine.
        // The wizard's own first connect never falls due: the scan alone finds the device.
        Window w(m_profile->path(), ports, AnswerTimeoutMs, 5ms, 60ms, 1h,
                 [&](const QString &port) { return port != device.path() || deviceClearToSend; });
        QVERIFY(w.loadImage(m_profile->path(), 3 * 128));
        w.form->RadioButton_AutoConnectClick();
        QVERIFY(w.get(QStringLiteral("Button_Connect"))->isHidden());

        if (deviceClearToSend) {
            QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
            QCOMPARE(w.label(QStringLiteral("Label_Comment3")), expected::DeviceConnected);
            w.verifySucceeded(device.core().stats().image);
            QVERIFY(quiet1.readAvailable().startsWith(wire::Probe));
            QVERIFY(quiet2.readAvailable().startsWith(wire::Probe));
        } else {
            // Three passes over the whole list, then the user picks the port.
            QTRY_VERIFY_WITH_TIMEOUT(!w.get(QStringLiteral("Button_Connect"))->isHidden(),
                                     EndTimeoutMs);
            QCOMPARE(w.form->step(), 3);
            QVERIFY(!w.get(QStringLiteral("SerialPortList"))->isHidden());
            QVERIFY(device.received.isEmpty());
            QCOMPARE(quiet3.readAvailable(),
                     QByteArray(wire::Probe).repeated(DeviceSessionConfig().maxScanCycles));
        }
    }

    // The manual connect's probe reply can now be read during its wait; it must not enter step 4
    // a second time, nor can a stray "#" after the bootloader entry.
    void probeReplyDuringManualWaitEntersStepFourOnce()
    {
        Pty line;
        // The reply comes well inside the wait after the probe.
        Window w(m_profile->path(), {line.slavePath()}, AnswerTimeoutMs, 300ms);
        QVERIFY(w.loadImage(m_profile->path(), 128));

        QByteArray received;
        QTRY_VERIFY((received += line.readAvailable()).contains(wire::Probe));
        line.write(QByteArray(wire::ProbeReply) + wire::ReplyTerminator);
        QTRY_VERIFY((received += line.readAvailable()).contains(Restart));
        QCOMPARE(w.form->step(), 4);
        // A lone "#" now reads as the probe reply would.
        line.write(QByteArray(wire::ProbeReply));
        QTRY_VERIFY((received += line.readAvailable()).count(wire::WakeUp) >= 3);
        QCOMPARE(received.count(Restart), 1);
        QCOMPARE(w.label(QStringLiteral("Label_Comment3")), expected::PortOpened);
        QCOMPARE(w.label(QStringLiteral("Label_Message")), expected::WaitingBootloader);
    }

    // A click on "Connect" during step 3's pause: the wizard's own connect stands down, so the
    // device gets one probe and one restart.
    void connectByHandDuringThePause()
    {
        LocalDevice device;
        Window w(m_profile->path(), {device.path()}, AnswerTimeoutMs, 200ms, 20ms, 100ms);
        QVERIFY(w.loadImage(m_profile->path(), 2 * 128));
        w.click(QStringLiteral("Button_Connect"));
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(device.core().stats().image);
        QCOMPARE(device.received.count(wire::Probe), 1);
        QCOMPARE(device.received.count(Restart), 1);
    }

    // The adapter is unplugged while the bootloader is woken. "Update device" while it is away
    // says why it failed; once it is plugged in again, "Update device" opens its port again and
    // the update goes through.
    void updateDeviceAfterUnplugAndReplug()
    {
        const QString port = m_profile->path() + QStringLiteral("/ttyUSB0");
        DeviceSimOptions silent;
        silent.startAfterWakeups = DeviceSimOptions::Never;
        auto device = std::make_unique<LocalDevice>(silent);
        QVERIFY(QFile::link(device->path(), port));
        Window w(m_profile->path(), {port});
        QVERIFY(w.loadImage(m_profile->path(), 2 * 128));
        QTRY_COMPARE_WITH_TIMEOUT(w.label(QStringLiteral("Label_Message")),
                                  QString(expected::WaitingBootloader), EndTimeoutMs);

        device.reset();
        QVERIFY(QFile::remove(port));
        QTRY_VERIFY_WITH_TIMEOUT(w.failed(), EndTimeoutMs);
        w.verifyFailed(expected::Disconnected);

        w.dialogs.calls.clear();
        w.click(QStringLiteral("Button_UpdateDevice"));
        QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.texts(RecordingDialogs::Kind::Message).size(), 1,
                                  EndTimeoutMs);
        const QString missing = w.dialogs.texts(RecordingDialogs::Kind::Message).first();
        QVERIFY2(missing.contains(QStringLiteral("no such device")), qPrintable(missing));
        QVERIFY(w.get(QStringLiteral("Button_UpdateDevice"))->isEnabled());

        LocalDevice again;
        QVERIFY(QFile::link(again.path(), port));
        w.dialogs.calls.clear();
        w.click(QStringLiteral("Button_UpdateDevice"));
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(again.core().stats().image);
        QVERIFY(again.received.startsWith(Restart));
    }

    // The adapter is pulled out in the middle of the transfer: the device, left in its bootloader
    // without an application, is finished by "Update device" once it is plugged in again.
    void hangUpInTheMiddleThenUpdateDevice()
    {
        DeviceSimOptions options;
        options.hangUpAtBlock = 4;
        options.link = m_profile->path() + QStringLiteral("/ttyUSB0");
        DeviceSimulator device(options);
        device.start();
        Window w(m_profile->path(), {options.link});
        QVERIFY(w.loadImage(m_profile->path(), 12 * 128 - 40));
        QTRY_VERIFY_WITH_TIMEOUT(w.failed(), EndTimeoutMs);
        w.verifyFailed(expected::Disconnected);
        QVERIFY(!device.stats().applicationPresent);

        device.plugIn();
        w.dialogs.calls.clear();
        w.click(QStringLiteral("Button_UpdateDevice"));
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        QVERIFY(device.waitFor([](const SimulatedDevice::Stats &s) { return s.finished(); },
                               EndTimeoutMs));
        w.verifySucceeded(device.stats().firmware);
        QCOMPARE(device.stats().transfers, 2);
    }

    // A silent block is explained in the status line while the silence lasts.
    void retryIsShownWhileItHappens()
    {
        DeviceSimOptions options;
        options.loseAckBlock = 2;
        LocalDevice device(options);
        Window w(m_profile->path(), {device.path()});
        QVERIFY(w.loadImage(m_profile->path(), 3 * 128));
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(device.core().stats().image);
        const QString retry = DeviceSession::retryText(
            {2, 2, XmodemSenderConfig::DefaultMaxBlockTries, session::Retry::Cause::NoAnswer});
        const qsizetype shown = w.statusLines.indexOf(QStringLiteral("Label_Message: ") + retry);
        QVERIFY2(shown >= 0, qPrintable(w.statusLines.join(u'\n')));
        // The next acknowledged block takes the explanation away.
        QCOMPARE(w.statusLines.value(shown + 1),
                 QStringLiteral("Label_Message: ") + expected::Updating);
    }

    // The long waits of step 4 show a sign of life beside their unchanged status: the wake-ups
    // sent and left, and how long a silent device has said nothing with the tries left.
    void wakeUpShowsASignOfLife()
    {
        DeviceSimOptions silent;
        silent.startAfterWakeups = DeviceSimOptions::Never;
        LocalDevice device(silent);
        Window w(m_profile->path(), {device.path()}, AnswerTimeoutMs, 5ms, 100ms);
        QVERIFY(w.loadImage(m_profile->path(), 128));
        QWidget *label = w.get(QStringLiteral("Label_Message"));
        const QRegularExpression sign(
            QStringLiteral("^Wake-up (\\d+) of 20 sent to the bootloader, (\\d+) left\\.$"));
        QTRY_VERIFY_WITH_TIMEOUT(sign.match(label->accessibleDescription()).hasMatch(),
                                 EndTimeoutMs);
        QCOMPARE(w.label(QStringLiteral("Label_Message")), expected::WaitingBootloader);
        const QRegularExpressionMatch first = sign.match(label->accessibleDescription());
        QCOMPARE(first.captured(1).toInt() + first.captured(2).toInt(), 20);
        // It moves on with the wake-ups.
        QTRY_VERIFY_WITH_TIMEOUT(sign.match(label->accessibleDescription()).captured(1).toInt() >
                                     first.captured(1).toInt(),
                                 EndTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.label(QStringLiteral("Label_Message")),
                                  QString(expected::Aborted), EndTimeoutMs);
        QVERIFY(label->accessibleDescription().startsWith(QStringLiteral("The device did not")));
    }

    void silentDeviceShowsASignOfLife()
    {
        LocalDevice device;
        Window w(m_profile->path(), {device.path()}, 60000);
        QVERIFY(w.loadImage(m_profile->path(), 4 * 128));
        device.holdFromBlock(2);
        QTRY_VERIFY_WITH_TIMEOUT(device.holding(), EndTimeoutMs);
        QWidget *label = w.get(QStringLiteral("Label_Message"));
        QTRY_COMPARE_WITH_TIMEOUT(
            label->accessibleDescription(),
            QStringLiteral("Nothing has come from the device for 1 s; 9 more tries of block 2."),
            EndTimeoutMs);
        QCOMPARE(w.label(QStringLiteral("Label_Message")), expected::Updating);
        device.release();
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(device.core().stats().image);
    }

    void closeWhileTransferring_data()
    {
        QTest::addColumn<bool>("closeAnyway");
        QTest::newRow("No: keeps going") << false;
        QTest::newRow("Yes: closes") << true;
    }

    void closeWhileTransferring()
    {
        QFETCH(bool, closeAnyway);
        LocalDevice device;
        // No answer is lost here; a long timeout keeps the held answers from being retried.
        Window w(m_profile->path(), {device.path()}, 60000);
        QVERIFY(w.loadImage(m_profile->path(), 6 * 128));
        w.dialogs.yesNoAnswer = closeAnyway;
        device.holdFromBlock(2);
        QTRY_VERIFY_WITH_TIMEOUT(device.holding(), EndTimeoutMs);
        QVERIFY(w.form->isTransferRunning());

        QCOMPARE(w.form->close(), closeAnyway);
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::YesNo),
                 QStringList{expected::CloseWhileUpdating});
        QCOMPARE(w.form->isVisible(), !closeAnyway);
        QCOMPARE(w.form->isPortOpen(), !closeAnyway);
        QCOMPARE(w.form->isTerminationRequested(), closeAnyway);
        if (closeAnyway)
            return;

        device.release();
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(device.core().stats().image);
    }

    // After a failed transfer or "Aborded!" the device may be left without its firmware: closing
    // asks first, as during a transfer, until the update went through.
    void closeAfterAFailureAsks_data()
    {
        QTest::addColumn<bool>("aborted");
        QTest::newRow("transfer failed") << false;
        QTest::newRow("\"Aborded!\"") << true;
    }
    void closeAfterAFailureAsks()
    {
        QFETCH(bool, aborted);
        DeviceSimOptions options;
        if (aborted)
            options.startAfterWakeups = DeviceSimOptions::Never;
        else
            options.cancelAtBlock = 2;
        LocalDevice device(options);
        Window w(m_profile->path(), {device.path()});
        QVERIFY(w.loadImage(m_profile->path(), 3 * 128));
        QTRY_VERIFY_WITH_TIMEOUT(w.label(QStringLiteral("Label_Message")) ==
                                     (aborted ? expected::Aborted : expected::UpdateFailed),
                                 EndTimeoutMs);

        QVERIFY(!w.form->close());
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::YesNo),
                 QStringList{expected::CloseUnfinished});
        QVERIFY(w.form->isVisible());
        QVERIFY(!w.form->isTerminationRequested());

        // "Update device" finishes the update; then the window closes without a question.
        w.dialogs.calls.clear();
        device.replace({});
        w.click(QStringLiteral("Button_UpdateDevice"));
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(device.core().stats().image);
        QVERIFY(w.form->close());
        QVERIFY(w.dialogs.texts(RecordingDialogs::Kind::YesNo).isEmpty());
    }

    // The question asked during the transfer closes itself when the transfer ends meanwhile; the
    // window stays, and shows how the transfer ended.
    void closeQuestionEndsWithTheTransfer_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("completed") << true;
        QTest::newRow("failed") << false;
    }
    void closeQuestionEndsWithTheTransfer()
    {
        QFETCH(bool, succeeds);
        DeviceSimOptions options;
        if (!succeeds)
            options.cancelAtBlock = 3;
        LocalDevice device(options);
        Window w(m_profile->path(), {device.path()}, 60000);
        QVERIFY(w.loadImage(m_profile->path(), 4 * 128));
        device.holdFromBlock(2);
        QTRY_VERIFY_WITH_TIMEOUT(device.holding(), EndTimeoutMs);
        // The person reads the question for a long time, and would say Yes.
        w.dialogs.questionOpenFor = 60s;
        w.dialogs.yesNoAnswer = true;
        QTimer::singleShot(50, &device, [&device] { device.release(); });

        QVERIFY(!w.form->close());
        QCOMPARE(w.dialogs.questionsClosed, 1);
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::YesNo),
                 QStringList{expected::CloseWhileUpdating});
        QVERIFY(!w.form->isTransferRunning());
        if (succeeds) {
            w.verifySucceeded(device.core().stats().image);
        } else {
            w.verifyFailed(expected::Cancelled);
            QVERIFY(w.form->isVisible());
        }
    }

    // "End program" in the error report is a way out like closing the window: during the
    // transfer it asks the same question first.
    void endProgramDuringTheTransferAsks_data()
    {
        QTest::addColumn<bool>("closeAnyway");
        QTest::newRow("No: keeps going") << false;
        QTest::newRow("Yes: ends") << true;
    }
    void endProgramDuringTheTransferAsks()
    {
        QFETCH(bool, closeAnyway);
        LocalDevice device;
        Window w(m_profile->path(), {device.path()}, 60000);
        w.dialogs.errorAnswer = DialogService::ErrorChoice::EndProgram;
        w.dialogs.yesNoAnswer = closeAnyway;
        // An error escapes a handler once the first block went through.
        bool thrown = false;
        connect(w.form.get(), &TForm_Base::progressChanged, w.form.get(), [&](int done, int) {
            if (done == 1 && !std::exchange(thrown, true))
                throw std::runtime_error("something went wrong");
        });
        QVERIFY(w.loadImage(m_profile->path(), 6 * 128));
        QTRY_VERIFY_WITH_TIMEOUT(thrown, EndTimeoutMs);
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::Error),
                 QStringList{"something went wrong"});
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::YesNo),
                 QStringList{expected::CloseWhileUpdating});
        if (closeAnyway) {
            QTRY_VERIFY(w.form->isTerminationRequested());
            QVERIFY(!w.form->isPortOpen());
            QTRY_VERIFY(device.received.endsWith(QByteArray(2, wire::CAN)));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);
        w.verifySucceeded(device.core().stats().image);
    }

    // Without a transfer the window closes without a question and closes the port.
    void closeWithoutTransferDoesNotAsk()
    {
        LocalDevice device;
        DeviceSimOptions options;
        options.startAfterWakeups = DeviceSimOptions::Never;
        device.replace(options);
        Window w(m_profile->path(), {device.path()});
        QVERIFY(w.loadImage(m_profile->path(), 128));
        QTRY_COMPARE(w.label(QStringLiteral("Label_Message")),
                     QString(expected::WaitingBootloader));
        QVERIFY(w.form->isPortOpen());
        QVERIFY(w.form->close());
        QVERIFY(w.dialogs.texts(RecordingDialogs::Kind::YesNo).isEmpty());
        QVERIFY(!w.form->isPortOpen());
    }
};

QTEST_MAIN(TestFormDevice)
#include "tst_form_device.moc"
