// The updater's main job from one click, through the real window, against a firmware server on
// 127.0.0.1 and the simulated device on a pseudo-terminal; and the paths a user meets most often:
// no network, the device not plugged in, and a device that gives up.
#include "app/unit_maj.h"
#include "buildsettings.h"
#include "demo/demorig.h"
#include "demo/windowobserver.h"
#include "expectedtexts.h"
#include "net/networkmodule.h"
#include "recordingdialogs.h"
#include "sim/demofirmware.h"
#include "sim/devicesimulator.h"
#include "sim/loopbackhttpserver.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace vostrel;

namespace {

// Past block 255, so the block number wraps on the way, yet quick on an unpaced line.
constexpr qint64 ImageBytes = 260 * 128 - 50;
constexpr int RunTimeoutMs = 20000;
constexpr std::chrono::milliseconds ShortWait{10};
constexpr std::chrono::milliseconds ShortTimerPeriod{20};
constexpr int NoiseAnswerTimeoutMs = 150;

const QStringList AllSteps = {"1 - Plugin USB", "2 - Firmware file", "3 -  Device detect",
                              "4 - Device Firmware update"};

QByteArray passphrase()
{
    return QByteArray(build::FirmwarePassphrase);
}

const QByteArray &testPlv()
{
    static const QByteArray plv =
        DemoFirmware::encodePlv(DemoFirmware::makeHex(ImageBytes, 7), passphrase());
    return plv;
}

// The window in the simulated setting, with the wizard's pauses cut short.
struct Run
{
    explicit Run(const DemoRigOptions &options)
        : rig(withTestFirmware(options)), window(dialogs, networkmodule::downloads(), setup(rig)),
          observer(&window, {})
    {
        window.show();
    }

    static DemoRigOptions withTestFirmware(DemoRigOptions options)
    {
        options.plv = testPlv();
        return options;
    }

    static FormSetup setup(DemoRig &rig)
    {
        FormSetup setup = rig.formSetup();
        setup.waits = {ShortWait, ShortWait};
        setup.session.manualProbeWait = ShortWait;
        setup.session.tickPeriod = ShortTimerPeriod;
        // The simulated device answers at once on its unpaced line, sooner than a block could
        // cross a real one. A peer of noise meets the product's rule, and fails sooner.
        const DeviceSimOptions &device = rig.device().options();
        if (device.noise != DeviceSimOptions::Noise::None)
            setup.session.transfer.answerTimeoutMs = NoiseAnswerTimeoutMs;
        else if (device.baud == 0)
            setup.session.transfer.minimumAnswerTime = std::chrono::nanoseconds(0);
        return setup;
    }

    template <typename T> T *child(const char *name)
    {
        T *widget = window.findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("the window has no %s", name);
        return widget;
    }
    QString label(const char *name) { return child<QLabel>(name)->text(); }
    void click(const char *button) { child<QPushButton>(button)->click(); }

    RecordingDialogs dialogs;
    DemoRig rig;
    TForm_Base window;
    WindowObserver observer;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void oneClickUpdatesTheDevice();
    void noNetworkThenLocalFile();
    void deviceNotPluggedInThenPluggedIn_data();
    void deviceNotPluggedInThenPluggedIn();
    void deviceThatCancels();
    void strayKeysDuringTheWholeUpdate();
    void peersOfNoiseAreNeverUpdated_data();
    void peersOfNoiseAreNeverUpdated();

private:
    // Waits for "Update completed !" and checks that the device holds exactly the firmware image.
    void verifyCompleted(Run &run);
};

void TestEndToEnd::verifyCompleted(Run &run)
{
    QTRY_VERIFY_WITH_TIMEOUT(run.window.isTerminationRequested(), RunTimeoutMs);
    QVERIFY(run.rig.device().waitForEnd(RunTimeoutMs));

    const QStringList messages = run.dialogs.texts(RecordingDialogs::Kind::Message);
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.last(), QString::fromLatin1(expected::UpdateCompleted));
    QCOMPARE(run.label("Label_Message"), QString::fromLatin1(expected::Success));
    QVERIFY(run.dialogs.texts(RecordingDialogs::Kind::Error).isEmpty());

    const SimulatedDevice::Stats stats = run.rig.device().stats();
    QVERIFY(stats.finished());
    QCOMPARE(stats.firmware, stats.image);
    const QByteArray expected = DemoFirmware::loadPlv(testPlv(), passphrase());
    QCOMPARE(run.window.firmware().FirmwareSize(), qint64(expected.size()));
    QCOMPARE(run.window.firmware().bytes(), expected);
    QCOMPARE(stats.image.size(), expected.size());
    QVERIFY(stats.image == expected);
}

void TestEndToEnd::oneClickUpdatesTheDevice()
{
    Run run({});
    run.click("Button_Ready");
    verifyCompleted(run);
    if (QTest::currentTestFailed())
        return;

    // Every step was shown, in order, and the device was found without the user's help.
    QCOMPARE(run.observer.steps(), AllSteps);
    QCOMPARE(run.rig.server()->requestCount(QString::fromLatin1(DemoRig::FirmwarePath)), 1);
    QCOMPARE(run.dialogs.texts(RecordingDialogs::Kind::Message).size(), 1);
    QVERIFY(run.dialogs.texts(RecordingDialogs::Kind::OpenFile).isEmpty());
    QVERIFY(
        run.observer.textsOf("Label_Message").contains(QString::fromLatin1(expected::Updating)));
    QCOMPARE(run.rig.device().stats().probes, 1);
}

void TestEndToEnd::noNetworkThenLocalFile()
{
    DemoRigOptions options;
    options.serveFirmware = false;
    Run run(options);
    run.click("Button_Ready");

    QTRY_VERIFY_WITH_TIMEOUT(run.child<QPushButton>("Button_LoadFile")->isVisible(), RunTimeoutMs);
    QCOMPARE(run.dialogs.texts(RecordingDialogs::Kind::Message),
             QStringList{QString::fromLatin1(expected::DownloadFailed)});
    QVERIFY(run.child<QPushButton>("Button_Download")->isVisible());
    QCOMPARE(run.label("Label_Comment2"), QString::fromLatin1(expected::LoadOrDownload));
    QCOMPARE(run.window.step(), 2);

    // The user picks a .plv from a folder of their own.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString local = folder.filePath(QStringLiteral("vostrel-local.plv"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(testPlv()), testPlv().size());
    file.close();
    run.dialogs.openFileAnswer = local;
    run.click("Button_LoadFile");

    verifyCompleted(run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.dialogs.texts(RecordingDialogs::Kind::OpenFile).size(), 1);
    QVERIFY(run.dialogs.lastOpenDialog.filter.contains(QStringLiteral("*.plv")));
    QCOMPARE(run.observer.steps(), AllSteps);
    QVERIFY(QFile::exists(local)); // the user's own file stays
}

void TestEndToEnd::deviceNotPluggedInThenPluggedIn_data()
{
    QTest::addColumn<bool>("dropDownFirst");
    QTest::newRow("Connect") << false;
    QTest::newRow("drop-down, then Connect") << true;
}

void TestEndToEnd::deviceNotPluggedInThenPluggedIn()
{
    QFETCH(bool, dropDownFirst);
    DemoRigOptions options;
    options.devicePlugged = false;
    Run run(options);
    run.click("Button_Ready");

    QTRY_COMPARE_WITH_TIMEOUT(run.label("Label_Comment3"),
                              QString::fromLatin1(expected::OpenPortError), RunTimeoutMs);
    QVERIFY(run.child<QPushButton>("Button_Connect")->isVisible());
    auto *list = run.child<QComboBox>("SerialPortList");
    QVERIFY(list->isVisible());
    QCOMPARE(list->count(), 0);
    QCOMPARE(run.window.step(), 3);
    QCOMPARE(run.rig.device().stats().probes, 0);

    run.rig.plugIn();
    if (dropDownFirst) {
        list->showPopup();
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->currentText(), run.rig.portPath());
        list->hidePopup();
    }
    run.click("Button_Connect");

    verifyCompleted(run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.observer.steps(), AllSteps);
    QVERIFY(run.label("Label_Comment3") != QString::fromLatin1(expected::OpenPortError));
}

void TestEndToEnd::deviceThatCancels()
{
    DemoRigOptions options;
    options.device.cancelAtBlock = 3;
    Run run(options);
    QSignalSpy termination(&run.window, &TForm_Base::terminationRequested);
    run.click("Button_Ready");

    QTRY_COMPARE_WITH_TIMEOUT(run.label("Label_Message"),
                              QString::fromLatin1(expected::UpdateFailed), RunTimeoutMs);
    QVERIFY(run.rig.device().waitForEnd(RunTimeoutMs));
    QCOMPARE(run.rig.device().stats().lastEnding, SimulatedDevice::Ending::CancelledByDevice);
    QCOMPARE(run.rig.device().stats().blocks, 2);

    // No success anywhere, the program goes on, and the user can try again.
    QTest::qWait(100);
    QVERIFY(!run.dialogs.texts(RecordingDialogs::Kind::Message)
                 .contains(QString::fromLatin1(expected::UpdateCompleted)));
    QVERIFY(
        !run.observer.textsOf("Label_Message").contains(QString::fromLatin1(expected::Success)));
    QVERIFY(!run.window.isTerminationRequested());
    QCOMPARE(termination.count(), 0);
    auto *again = run.child<QPushButton>("Button_UpdateDevice");
    QVERIFY(again->isVisible());
    QVERIFY(again->isEnabled());
}

// After every step change, status text and progress, Space, Enter and the keypad's Enter go to
// whatever holds the focus: the update runs as from the one click, once, and the device gets
// exactly the image.
void TestEndToEnd::strayKeysDuringTheWholeUpdate()
{
    Run run({});
    const auto pressLater = [&run] {
        QTimer::singleShot(0, &run.window, [&run] {
            const QList<QPair<Qt::Key, Qt::KeyboardModifiers>> keys = {
                {Qt::Key_Space, {}}, {Qt::Key_Return, {}}, {Qt::Key_Enter, Qt::KeypadModifier}};
            for (const auto &[key, modifiers] : keys) {
                QWidget *focus = run.window.focusWidget();
                QTest::keyClick(focus ? focus : &run.window, key, modifiers);
            }
        });
    };
    connect(&run.window, &TForm_Base::stepEntered, &run.window, pressLater);
    connect(&run.window, &TForm_Base::statusTextChanged, &run.window, pressLater);
    connect(&run.window, &TForm_Base::progressChanged, &run.window, pressLater);
    // The mouse leaves the focus on "Ready to update !".
    QTest::mouseClick(run.child<QPushButton>("Button_Ready"), Qt::LeftButton);

    verifyCompleted(run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.observer.steps(), AllSteps);
    QCOMPARE(run.rig.server()->requestCount(QString::fromLatin1(DemoRig::FirmwarePath)), 1);
    QCOMPARE(run.rig.device().stats().transfers, 1);
    QCOMPARE(run.dialogs.texts(RecordingDialogs::Kind::Message).size(), 1);
}

// Another device behind the FTDI adapter that only sends data, or a bootloader that answers before
// it could have received a block, is never taken for the updated Vostrel: the window gives up
// ("Aborded!", or "Update failed !" with its reason) and never says "Update completed !".
void TestEndToEnd::peersOfNoiseAreNeverUpdated_data()
{
    QTest::addColumn<int>("noise");
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 2; ++seed) {
        QTest::addRow("random bytes, %u", seed) << int(DeviceSimOptions::Noise::Random) << seed;
        QTest::addRow("random bytes without NAK and CAN, %u", seed)
            << int(DeviceSimOptions::Noise::RandomWithoutNakCan) << seed;
        QTest::addRow("early ACKs, %u", seed) << int(DeviceSimOptions::Noise::EarlyAck) << seed;
        QTest::addRow("a flood of ACKs, %u", seed)
            << int(DeviceSimOptions::Noise::AckFlood) << seed;
    }
}

void TestEndToEnd::peersOfNoiseAreNeverUpdated()
{
    QFETCH(int, noise);
    QFETCH(quint32, seed);
    DemoRigOptions options;
    options.device.noise = DeviceSimOptions::Noise(noise);
    options.device.noiseSeed = seed;
    Run run(options);
    run.click("Button_Ready");

    const QString gaveUp = QString::fromLatin1(expected::Aborted);
    const QString failed = QString::fromLatin1(expected::UpdateFailed);
    QTRY_VERIFY_WITH_TIMEOUT(
        run.label("Label_Message") == gaveUp || run.label("Label_Message") == failed, RunTimeoutMs);
    // A start request that comes after "Aborded!" still starts a transfer: give it its time.
    QTest::qWait(1000);
    QVERIFY(!run.dialogs.texts(RecordingDialogs::Kind::Message)
                 .contains(QString::fromLatin1(expected::UpdateCompleted)));
    QVERIFY(
        !run.observer.textsOf("Label_Message").contains(QString::fromLatin1(expected::Success)));
    QVERIFY(!run.window.isTerminationRequested());
    QCOMPARE(run.rig.device().stats().blocks, 0);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
