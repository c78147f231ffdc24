// The window as a Windows program carrying whole updates under wine (run by
// qtest_with_devices.sh): the native simulated device sits behind COM5, which the window finds as
// the one FTDI port among the registry's SERIALCOMM values. One press of "Ready to update !" and
// a local firmware file lead to "Update completed !", with exactly the window's image on the
// device's side; a device that hangs up in the middle gives the failure's message, and "Update
// device" with the device back in its bootloader finishes the update.
#include "../app/profiletestcase.h"
#include "../app/testwindow.h"
#include "protocol/xmodemsender.h"
#include "remotedevice.h"
#include "serial/portsource.h"
#include "windowoncom.h"

#include <QTest>

#include <optional>

using namespace vostrel;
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
    return w.dialogs.texts(RecordingDialogs::Kind::Message).join(u'|') + u'|' +
           w.log().join(u'|');
}

} // namespace

class TestFormUpdate : public ProfileTestCase
{
    Q_OBJECT

    std::optional<SerialCommValues> m_serialComm;

    // "Update completed !" and nothing else, and the device ended with the window's image.
    static void verifyCompleted(const TestWindow &w, RemoteDevice &device)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(w.form->isTerminationRequested(), qPrintable(messages(w)),
                                  TimeoutMs);
        QCOMPARE(w.dialogs.texts(RecordingDialogs::Kind::Message),
                 QStringList{TForm_Base::TextUpdateCompleted});
        QCOMPARE(w.text("Label_Message"), QString::fromLatin1(DeviceSession::TextSuccess));
        QCOMPARE(device.waitForEnd(TimeoutMs), 0);
        QCOMPARE(w.form->firmware().bytes().size(), Blocks * 128);
        QVERIFY2(device.image() == w.form->firmware().bytes(), device.report().constData());
    }

private slots:
    void initTestCase()
    {
        m_serialComm.emplace();
        QVERIFY(m_serialComm->isWritten());
    }
    void cleanupTestCase() { m_serialComm.reset(); }

    void onePressUpdatesTheDevice()
    {
        RemoteDevice device;
        QVERIFY2(device.isReady(), qPrintable(device.error()));
        TestWindow w(registrySetup(m_profile->path()));
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes), qPrintable(messages(w)));
        w.dialogs.calls.clear(); // the failed download's message
        verifyCompleted(w, device);
        QCOMPARE(w.steps.last(), 4);
    }

    // The line goes down at block 10, as when the adapter is pulled out: the failure says so,
    // the port is closed and "Update device" is offered. The device back in its bootloader (a
    // second simulated device started there stands in for it), "Update device" finishes.
    void hangUpInTheMiddle()
    {
        std::optional<RemoteDevice> device(std::in_place, QStringList{"--hang-up-at", "10"});
        QVERIFY2(device->isReady(), qPrintable(device->error()));
        TestWindow w(registrySetup(m_profile->path()));
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes), qPrintable(messages(w)));
        w.dialogs.calls.clear(); // the failed download's message
        QTRY_COMPARE_WITH_TIMEOUT(w.text("Label_Message"),
                                  QString::fromLatin1(DeviceSession::TextUpdateFailed), TimeoutMs);
        const QString failure =
            QString::fromLatin1(TForm_Base::TextUpdateFailedBox).arg(XmodemSender::DisconnectedText);
        QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.texts(RecordingDialogs::Kind::Message),
                                  QStringList{failure}, TimeoutMs);
        QVERIFY(!w.form->isPortOpen());
        QVERIFY(!w.form->isTerminationRequested());
        auto *again = w.get<QPushButton>("Button_UpdateDevice");
        QVERIFY(again->isVisible());
        QVERIFY(again->isEnabled());
        QCOMPARE(device->waitForEnd(TimeoutMs), 1);

        device.emplace(QStringList{"--bootloader"});
        QVERIFY2(device->isReady(), qPrintable(device->error()));
        w.dialogs.calls.clear();
        w.click("Button_UpdateDevice");
        verifyCompleted(w, *device);
    }
};

QTEST_MAIN(TestFormUpdate)
#include "tst_form_update.moc"
