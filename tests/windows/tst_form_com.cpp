// The window as a Windows program on a COM port (run under wine by qtest_on_com5.sh): the port
// list takes its ports from the registry's SERIALCOMM values and offers the FTDI one only; one
// press of "Ready to update !" and a local firmware file bring the window to step 3, which opens
// COM5 ("Port opened") and puts the probe on the line, then the restart and the wake-up. COM5
// leads to a pseudo-terminal whose other side a native peer copies into the file VOSTREL_TEST_LINE
// names; nothing answers (wine hands Qt's serial port no received bytes on a pseudo-terminal), so
// this is as far as the window goes there. A COM port that is not there gives its reason.
#include "../app/profiletestcase.h"
#include "../app/testwindow.h"
#include "serial/portsource.h"
#include "testfirmware.h"
#include "widgets/serialportlist.h"

#include <QFile>
#include <QTest>

#include <windows.h>

namespace {

constexpr wchar_t SerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The driver's device names tell the adapter's family: FTDI's VCP driver, the PC's own UART and
// Silicon Labs' CP210x driver.
const std::pair<const wchar_t *, const wchar_t *> SerialComm[] = {
    {L"\\Device\\Serial0", L"COM1"},
    {L"\\Device\\VCP0", L"COM5"},
    {L"\\Device\\Silabser0", L"COM4"}};
constexpr int TimeoutMs = 20000;
const QByteArray Probe = "$#\r\n";
const QByteArray RestartAndWake = "$R\r\n~TETE";

bool writeSerialComm(bool set)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SerialCommKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto &[device, port] : SerialComm) {
        const auto bytes = DWORD((wcslen(port) + 1) * sizeof(wchar_t));
        ok = (set ? RegSetValueExW(key, device, 0, REG_SZ, reinterpret_cast<const BYTE *>(port),
                                   bytes)
                  : RegDeleteValueW(key, device)) == ERROR_SUCCESS &&
             ok;
    }
    RegCloseKey(key);
    return ok;
}

QByteArray lineReceived()
{
    QFile file(qEnvironmentVariable("VOSTREL_TEST_LINE"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFormCom : public ProfileTestCase
{
    Q_OBJECT

    // One press of "Ready to update !": the built-in address of the setup leads nowhere, so the
    // window offers a local file, which brings it to step 3.
    bool readyWithLocalFile(TestWindow &w)
    {
        const QString firmware = m_profile->filePath("firmware.plv");
        QFile file(firmware);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(vostrel::testfirmware::encryptedPlv(
                vostrel::testfirmware::randomHexFile(3 * 128, 7).split('\n'))) < 0)
            return false;
        file.close();
        w.click("Button_Ready");
        if (!QTest::qWaitFor([&] { return w.get<QPushButton>("Button_LoadFile")->isVisible(); },
                             TimeoutMs))
            return false;
        return w.loadFile(firmware);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("VOSTREL_TEST_LINE")),
                 "VOSTREL_TEST_LINE names no file: run through qtest_on_com5.sh");
        QVERIFY(writeSerialComm(true));
    }
    void cleanupTestCase() { writeSerialComm(false); }

    void probesTheFtdiPortFromTheRegistry()
    {
        FormSetup setup = TestWindow::quickSetup(m_profile->path());
        setup.portSource = vostrel::defaultPortSource();
        TestWindow w(setup);
        QVERIFY2(readyWithLocalFile(w), qPrintable(w.log().join(u'|')));

        auto *list = w.get<TSerialPortList>("SerialPortList");
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->itemText(0), QStringLiteral("COM5"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            w.text("Label_Comment3") == vostrel::DeviceSession::TextPortOpened,
            qPrintable(w.text("Label_Comment3") + " / " + w.log().join(u'|')), TimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(lineReceived().startsWith(Probe), TimeoutMs);
        // No answer: the window goes on as for a device that sits in its bootloader, restarting
        // it and waking it ("TE") on the open port, and never claims an update.
        QTRY_VERIFY_WITH_TIMEOUT(lineReceived().startsWith(Probe + RestartAndWake), TimeoutMs);
        QVERIFY(w.form->isPortOpen());
        QVERIFY(!w.dialogs.texts(RecordingDialogs::Kind::Message)
                     .contains(QString::fromLatin1(TForm_Base::TextUpdateCompleted)));
        QVERIFY(!w.form->isTerminationRequested());
    }

    // A COM port that is not there says so, in the status line's tooltip and in the log, in the
    // Windows serial layer's words.
    void missingPortSaysWhy()
    {
        TestWindow w(TestWindow::quickSetup(m_profile->path()));
        w.setPorts({QStringLiteral("COM42")});
        QVERIFY2(readyWithLocalFile(w), qPrintable(w.log().join(u'|')));
        QTRY_COMPARE_WITH_TIMEOUT(w.text("Label_Comment3"),
                                  QString::fromLatin1(vostrel::DeviceSession::TextOpenPortError),
                                  TimeoutMs);
        const QString tooltip = w.get("Label_Comment3")->toolTip();
        QVERIFY2(tooltip.startsWith(QStringLiteral("no such device: COM42 does not exist")),
                 qPrintable(tooltip));
        QVERIFY(w.log().contains(QStringLiteral("Open port error: ") + tooltip));
    }
};

QTEST_MAIN(TestFormCom)
#include "tst_form_com.moc"
