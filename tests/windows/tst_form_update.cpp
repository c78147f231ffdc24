// The window as a Windows program carrying whole updates under wine (run by
// qtest_with_devices.sh): the native simulated device sits behind COM5, which the window finds as
// the one FTDI port among the registry's SERIALCOMM values. One press of "Ready to update !" and
// a local firmware file lead to "Update completed !", with exactly the window's image on the
// device's side; an adapter pulled out in the middle gives the failure's message, and once it is
// plugged in again "Update device" finds the device in its bootloader and finishes the update.
#include "expectedtexts.h"
#include "profiletestcase.h"
#include "protocol/xmodemsender.h"
#include "remotedevice.h"
#include "serial/portsource.h"
#include "testwindow.h"
#include "widgets/serialportlist.h"
#include "windowoncom.h"

#include <QTest>

#include <optional>

using namespace vostrel;
using namespace std::chrono_literals;
using windowoncom::readyWithLocalFile;
using windowoncom::TimeoutMs;

namespace {

// 24 blocks: past the first few, quick on an unpaced line.
constexpr qint64 FirmwareBytes = 24 * 128 - 50;
constexpr int Blocks = 24;

// The window with its ports from the registry, as on a user's computer.
FormSetup registrySetup(const QString &profile)
{
    FormSetup setup = TestWindow::quickSetup(profile);
    setup.portSource = vostrel::defaultPortSource();
    return setup;
}

QString messages(const TestWindow &w)
{
    return w.dialogs.texts(RecordingDialogs::Kind::Message).join(u'|') + u'|' + w.log().join(u'|');
}

} // namespace

class TestFormUpdate : public ProfileTestCase
{
    Q_OBJECT

    // "Update completed !" and nothing else, and the device finished a transfer with exactly the
    // window's image.
    static void verifyCompleted(const TestWindow &w, RemoteDevice &device)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(w.form->isTerminationRequested(), qPrintable(messages(w)),
                                  TimeoutMs);
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::Message),
                 QStringList{expected::UpdateCompleted});
        QCOMPARE(w.text("Label_Message"), QString::fromLatin1(expected::Success));
        QCOMPARE(w.form->firmware().bytes().size(), Blocks * 128);
        QVERIFY2(device.waitForImage(TimeoutMs) == w.form->firmware().bytes(),
                 device.report().constData());
    }

private slots:
    void onePressUpdatesTheDevice()
    {
        SerialCommValues ports;
        QVERIFY(ports.isWritten());
        RemoteDevice device;
        QVERIFY2(device.isReady(), qPrintable(device.error()));
        TestWindow w(registrySetup(m_profile->path()));
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes), qPrintable(messages(w)));
        w.dialogs.calls.clear(); // the failed download's message
        verifyCompleted(w, device);
        QCOMPARE(w.steps.last(), 4);
    }

    // The adapter is pulled out at block 10 and plugged in again a moment later (on a new
    // pseudo-terminal behind the same COM5): the failure says the device was disconnected, the
    // port is closed and "Update device" is offered; once the adapter is back, "Update device"
    // finds the device in its bootloader (the broken transfer erased its application) and
    // finishes the update from block 1.
    void adapterPulledOutInTheMiddle()
    {
        SerialCommValues ports;
        QVERIFY(ports.isWritten());
        RemoteDevice device({"--keep", "--hang-up-at", "10", "--replug-ms", "500"});
        QVERIFY2(device.isReady(), qPrintable(device.error()));
        TestWindow w(registrySetup(m_profile->path()));
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes), qPrintable(messages(w)));
        w.dialogs.calls.clear(); // the failed download's message
        QTRY_COMPARE_WITH_TIMEOUT(w.text("Label_Message"),
                                  QString::fromLatin1(expected::UpdateFailed), TimeoutMs);
        const QString failure =
            QString::fromLatin1(expected::UpdateFailedBox).arg(expected::Disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.texts(RecordingDialogs::Kind::Message),
                                  QStringList{failure}, TimeoutMs);
        QVERIFY(!w.form->isPortOpen());
        QVERIFY(!w.form->isTerminationRequested());
        auto *again = w.get<QPushButton>("Button_UpdateDevice");
        QVERIFY(again->isVisible());
        QVERIFY(again->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(device.plugIns(), 2, TimeoutMs);
        w.dialogs.calls.clear();
        w.click("Button_UpdateDevice");
        verifyCompleted(w, device);
        device.stop();
        QCOMPARE(device.waitForEnd(TimeoutMs), 0);
        const QByteArray report = device.report();
        QVERIFY2(report.contains("transfer 1 ended: the line hung up") &&
                     report.contains("transfer 2 ended: finished"),
                 report.constData());
    }

    // The adapter is pulled out while the window wakes the bootloader (a device whose bootloader
    // never answers "TE"): the failure says the device was disconnected.
    void adapterPulledOutWhileWaking()
    {
        SerialCommValues ports;
        QVERIFY(ports.isWritten());
        RemoteDevice device({"--wakeups", "0"});
        QVERIFY2(device.isReady(), qPrintable(device.error()));
        TestWindow w(registrySetup(m_profile->path()));
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes), qPrintable(messages(w)));
        w.dialogs.calls.clear(); // the failed download's message
        QTRY_COMPARE_WITH_TIMEOUT(w.text("Label_Message"),
                                  QString::fromLatin1(expected::WaitingBootloader), TimeoutMs);
        device.stop();
        QTRY_COMPARE_WITH_TIMEOUT(w.text("Label_Message"),
                                  QString::fromLatin1(expected::UpdateFailed), TimeoutMs);
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::Message),
                 QStringList{
                     QString::fromLatin1(expected::UpdateFailedBox).arg(expected::Disconnected)});
        QVERIFY(!w.form->isPortOpen());
    }

    // The device cancels the transfer and the port stays open; the user pulls the adapter out,
    // which the window notices with nothing under way on the line, and plugs it in again (the
    // device waits in its bootloader: a second simulated device started there stands in for it)
    // and presses "Update device" once.
    void replugAfterAFailure()
    {
        SerialCommValues ports;
        QVERIFY(ports.isWritten());
        std::optional<RemoteDevice> device(std::in_place, QStringList{"--cancel-at", "3"});
        QVERIFY2(device->isReady(), qPrintable(device->error()));
        TestWindow w(registrySetup(m_profile->path()));
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes), qPrintable(messages(w)));
        w.dialogs.calls.clear(); // the failed download's message
        QTRY_COMPARE_WITH_TIMEOUT(w.text("Label_Message"),
                                  QString::fromLatin1(expected::UpdateFailed), TimeoutMs);
        QVERIFY(w.form->isPortOpen());
        QCOMPARE(device->waitForEnd(TimeoutMs), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->isPortOpen(), TimeoutMs);
        device.emplace(QStringList{"--bootloader"});
        QVERIFY2(device->isReady(), qPrintable(device->error()));
        w.dialogs.calls.clear();
        w.click("Button_UpdateDevice");
        verifyCompleted(w, *device);
    }

    // "Auto" walks the FTDI ports of the registry's list, each opened, its CTS read from the line
    // and probed: the device behind COM5 never answers, the one behind COM6 does and is updated.
    void autoScanFindsTheDevice()
    {
        SerialCommValues ports({"COM5", "COM6"});
        QVERIFY(ports.isWritten());
        RemoteDevice silent({"--bootloader", "--wakeups", "0"}, "COM5");
        QVERIFY2(silent.isReady(), qPrintable(silent.error()));
        RemoteDevice device({}, "COM6");
        QVERIFY2(device.isReady(), qPrintable(device.error()));
        FormSetup setup = registrySetup(m_profile->path());
        setup.waits.beforeConnect = 1h; // the wizard's own connect never falls due
        // Each port of the scan has one tick to answer (the product's is 500 ms): time for an
        // open, the probe and its reply under wine on a busy machine.
        setup.session.tickPeriod = 250ms;
        TestWindow w(setup);
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes), qPrintable(messages(w)));
        w.dialogs.calls.clear(); // the failed download's message
        w.form->RadioButton_AutoConnectClick();
        verifyCompleted(w, device);
        QCOMPARE(w.text("Label_Comment3"), QString::fromLatin1(expected::DeviceConnected));
        // The scan began with COM5, the first of the list.
        auto *list = w.get<TSerialPortList>("SerialPortList");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->itemText(0), QStringLiteral("COM5"));
    }
};

QTEST_MAIN(TestFormUpdate)
#include "tst_form_update.moc"
