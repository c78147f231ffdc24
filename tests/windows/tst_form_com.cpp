// The window as a Windows program on a COM port (run under wine by qtest_on_com5.sh): the port
// list takes its ports from the registry's SERIALCOMM values and offers the FTDI one only; one
// press of "Ready to update !" and a local firmware file bring the window to step 3, which opens
// COM5 ("Port opened") and puts the probe on the line, then the restart and the wake-up. COM5
// leads to a pseudo-terminal whose other side a native peer copies into the file VOSTREL_TEST_LINE
// names and never answers, under any wine (the whole update is tst_form_update's). A COM port
// that is not there gives its reason.
#include "expectedtexts.h"
#include "profiletestcase.h"
#include "serial/portsource.h"
#include "testwindow.h"
#include "widgets/serialportlist.h"
#include "windowoncom.h"

#include <QFile>
#include <QTest>

#include <optional>

using windowoncom::readyWithLocalFile;
using windowoncom::TimeoutMs;

namespace {

constexpr qint64 FirmwareBytes = 3 * 128;
const QByteArray Probe = "$#\r\n";
const QByteArray RestartAndWake = "$R\r\n~TETE";

QByteArray lineReceived()
{
    QFile file(qEnvironmentVariable("VOSTREL_TEST_LINE"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFormCom : public ProfileTestCase
{
    Q_OBJECT

    std::optional<SerialCommValues> m_serialComm;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("VOSTREL_TEST_LINE")),
                 "VOSTREL_TEST_LINE names no file: run through qtest_on_com5.sh");
        m_serialComm.emplace();
        QVERIFY(m_serialComm->isWritten());
    }
    void cleanupTestCase() { m_serialComm.reset(); }

    void probesTheFtdiPortFromTheRegistry()
    {
        FormSetup setup = TestWindow::quickSetup(m_profile->path());
        setup.portSource = vostrel::defaultPortSource();
        TestWindow w(setup);
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes),
                 qPrintable(w.log().join(u'|')));

        auto *list = w.get<TSerialPortList>("SerialPortList");
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->itemText(0), QStringLiteral("COM5"));
        QTRY_VERIFY2_WITH_TIMEOUT(w.text("Label_Comment3") == vostrel::expected::PortOpened,
                                  qPrintable(w.text("Label_Comment3") + " / " + w.log().join(u'|')),
                                  TimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(lineReceived().startsWith(Probe), TimeoutMs);
        // No answer: the window goes on as for a device that sits in its bootloader, restarting
        // it and waking it ("TE") on the open port, and never claims an update.
        QTRY_VERIFY_WITH_TIMEOUT(lineReceived().startsWith(Probe + RestartAndWake), TimeoutMs);
        QVERIFY(w.form->isPortOpen());
        QVERIFY(!w.dialogs.texts(RecordingDialogs::Kind::Message)
                     .contains(QString::fromLatin1(vostrel::expected::UpdateCompleted)));
        QVERIFY(!w.form->isTerminationRequested());
    }

    // A COM port that is not there says so, in the status line's tooltip and accessible
    // description and in the log, in the Windows serial layer's words.
    void missingPortSaysWhy()
    {
        TestWindow w(TestWindow::quickSetup(m_profile->path()));
        w.setPorts({QStringLiteral("COM42")});
        QVERIFY2(readyWithLocalFile(w, m_profile->path(), FirmwareBytes),
                 qPrintable(w.log().join(u'|')));
        QTRY_COMPARE_WITH_TIMEOUT(w.text("Label_Comment3"),
                                  QString::fromLatin1(vostrel::expected::OpenPortError), TimeoutMs);
        const QString why = w.get("Label_Comment3")->accessibleDescription();
        QVERIFY2(why.startsWith(QStringLiteral("no such device: COM42 does not exist")),
                 qPrintable(why));
        QVERIFY(w.get("Label_Comment3")->toolTip().contains(why));
        QVERIFY(w.log().contains(QStringLiteral("Open port error: ") + why));
    }
};

QTEST_MAIN(TestFormCom)
#include "tst_form_com.moc"
