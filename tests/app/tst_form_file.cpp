// Drives the real updater window offscreen through step 2: the firmware download from a loopback
// web server, the local file choice, the loader's log and image, and what is left on disk.
#include "app/unit_maj.h"
#include "profiletestcase.h"
#include "sim/loopbackhttpserver.h"
#include "sim/staticportsource.h"
#include "testfirmware.h"
#include "testwindow.h"
#include "widgets/khexeditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using Kind = RecordingDialogs::Kind;

namespace {

const QString FirmwarePath = "/uploads/181025/vostrel.plv";
const QString RedirectTarget = "/elsewhere/firmware.plv";
// Generous bound for a loopback exchange; the tests wait for the outcome, not for a time.
constexpr int OutcomeTimeoutMs = 10000;

// Two data records, an extended address record and the end-of-file record: a 128-byte image.
const QList<QByteArray> Records = {
    ":10000000000102030405060708090A0B0C0D0E0F78",
    ":10001000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0",
    ":020000040000FA",
    ":00000001FF",
};

QByteArray expectedImage()
{
    QByteArray image(128, char(0xFF));
    for (int k = 0; k < 16; ++k)
        image[k] = char(k);
    return image;
}

QStringList expectedLog(const QString &fileName)
{
    return {"> Loading file :  " + fileName, "> BufferSize :  128", "> PacketsNumber :  1",
            "> Add FF :  96"};
}

QByteArray plainHex(const QList<QByteArray> &records = Records)
{
    QByteArray out;
    for (const QByteArray &record : records)
        out += record + "\r\n";
    return out;
}

// The records as the maker's tool writes them: encrypted under the built-in passphrase.
QByteArray encryptedPlv(const QList<QByteArray> &records = Records)
{
    return vostrel::testfirmware::encryptedPlv(records);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A port on 127.0.0.1 on which nobody listens.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("cannot listen on 127.0.0.1");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The window with step 3's pauses long enough never to fall due while a test looks at step 2.
struct Window : TestWindow
{
    Window(const QString &profile, const QUrl &url, std::chrono::milliseconds stall = 5s)
        : TestWindow(setupFor(profile, url, stall)),
          m_dataDir(QDir::toNativeSeparators(profile + "/VostrelData/UpDate/"))
    {}

    static FormSetup setupFor(const QString &profile, const QUrl &url,
                              std::chrono::milliseconds stall)
    {
        FormSetup setup = quickSetup(profile);
        setup.waits = {1h, 1h};
        setup.session.manualProbeWait = 1h;
        setup.firmwareUrl = url;
        setup.downloadStallTimeout = stall;
        return setup;
    }

    QString dataDir() const { return m_dataDir; }

    bool offersLocalFile() const
    {
        for (const char *name : {"Button_LoadFile", "Button_Download"}) {
            auto *button = get<QPushButton>(name);
            if (!button->isVisible() || !button->isEnabled())
                return false;
        }
        return true;
    }

    void ready() { click("Button_Ready"); }

    QString m_dataDir;
};

} // namespace

class TestFormFile : public ProfileTestCase
{
    Q_OBJECT

    QString profile() const { return m_profile->path(); }
    QString vostrelData() const { return profile() + "/VostrelData"; }
    QString upDate() const { return vostrelData() + "/UpDate"; }

    // Ready, a download that fails with 404, and the fallback of step 2 on show.
    void reachFallback(Window &w)
    {
        w.ready();
        QTRY_VERIFY_WITH_TIMEOUT(w.offersLocalFile(), OutcomeTimeoutMs);
        w.dialogs.calls.clear();
    }

private slots:
    void init()
    {
        ProfileTestCase::init();
        m_server = std::make_unique<vostrel::LoopbackHttpServer>();
    }
    void cleanup()
    {
        m_server.reset();
        ProfileTestCase::cleanup();
    }

    void downloadedFirmwareMovesOnAndCleansUp_data()
    {
        QTest::addColumn<QString>("existingBefore"); // folder made before the run, or empty
        QTest::addColumn<bool>("redirected");
        QTest::newRow("first run") << QString() << false;
        QTest::newRow("VostrelData existed") << "VostrelData" << false;
        QTest::newRow("UpDate existed") << "VostrelData/UpDate" << false;
        QTest::newRow("redirect") << QString() << true;
    }
    void downloadedFirmwareMovesOnAndCleansUp()
    {
        QFETCH(QString, existingBefore);
        QFETCH(bool, redirected);
        if (!existingBefore.isEmpty())
            QVERIFY(QDir(profile()).mkpath(existingBefore));
        if (redirected) {
            m_server->redirect(FirmwarePath, 302, RedirectTarget);
            m_server->serve(RedirectTarget, 200, encryptedPlv());
        } else {
            m_server->serve(FirmwarePath, 200, encryptedPlv());
        }
        Window w(profile(), m_server->url(FirmwarePath));

        w.ready();
        // While the download runs the window answers and says so.
        QVERIFY(w.form->isDownloadRunning());
        QCOMPARE(w.text("Label_Message1"), QString("Downloading file..."));
        QCOMPARE(w.form->step(), 2);

        QTRY_COMPARE_WITH_TIMEOUT(w.form->step(), 3, OutcomeTimeoutMs);
        const QString downloaded = w.dataDir() + "vostrel.plv";
        QCOMPARE(w.get<QLineEdit>("Edit_Filename")->text(), downloaded);
        QCOMPARE(w.text("Label_Message1"), QString("Data ready to update"));
        QVERIFY(w.get("GroupBox_Connexion")->isVisible());
        QCOMPARE(w.form->firmware().bytes(), expectedImage());
        QCOMPARE(w.form->firmware().FirmwareSize(), qint64(128));
        QCOMPARE(w.onPage<TKHexEditor>("TabSheet_Bin", "KHexEditor")->data(), expectedImage());
        QCOMPARE(w.log(), expectedLog(downloaded));
        QVERIFY(w.dialogs.calls.isEmpty());
        QVERIFY(!w.form->isTerminationRequested());

        // Nothing of the download stays; a folder that was there before the run does.
        QVERIFY(!QFile::exists(downloaded));
        QVERIFY(!QFile::exists(w.dataDir() + "data.bin"));
        QCOMPARE(QFileInfo::exists(vostrelData()), !existingBefore.isEmpty());
        QVERIFY(!QFileInfo::exists(upDate()));
        // One download. After a redirect the file's own address is the one to count: Qt may send
        // the redirected request a second time on a new connection and drop that answer unread
        // (seen under wine, about once in fifty runs), which is none of the window's doing.
        QCOMPARE(m_server->requestCount(redirected ? RedirectTarget : FirmwarePath), 1);
    }

    void upDateWithOtherFilesStays()
    {
        QVERIFY(QDir(profile()).mkpath("VostrelData/UpDate"));
        writeFile(upDate() + "/notes.txt", "mine");
        m_server->serve(FirmwarePath, 200, encryptedPlv());
        Window w(profile(), m_server->url(FirmwarePath));
        w.ready();
        QTRY_COMPARE_WITH_TIMEOUT(w.form->step(), 3, OutcomeTimeoutMs);
        QCOMPARE(QDir(upDate()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"notes.txt"});
    }

    void failedDownloadOffersLocalFile_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("why"); // in the reason shown beside the failure
        QTest::newRow("404 with a page") << "404"
                                         << "HTTP status 404";
        QTest::newRow("500 with firmware") << "500"
                                           << "HTTP status 500";
        QTest::newRow("refused") << "refused"
                                 << "refused";
        QTest::newRow("truncated") << "truncated"
                                   << "";
        QTest::newRow("chunks broken off") << "chunks"
                                           << "";
        QTest::newRow("stalled") << "stalled"
                                 << "No data from the server";
        QTest::newRow("stalled in body") << "stalled body"
                                         << "No data from the server";
        QTest::newRow("endless body") << "endless"
                                      << "more than";
        // A reason phrase that would set a terminal's title and paint its own "updated": shown
        // with its control characters escaped, and cut.
        QTest::newRow("hostile reason phrase") << "hostile"
                                               << "HTTP status 404 \\x1b]0;owned\\x07";
    }
    void failedDownloadOffersLocalFile()
    {
        QFETCH(QString, server);
        QFETCH(QString, why);
        const QByteArray plv = encryptedPlv();
        QUrl url = m_server->url(FirmwarePath);
        if (server == "404")
            ; // no route: the server's own 404 page
        else if (server == "500")
            m_server->serve(FirmwarePath, 500, plv);
        else if (server == "refused")
            url.setPort(closedPort());
        else if (server == "truncated")
            m_server->truncate(FirmwarePath, plv.left(40), plv.size());
        else if (server == "chunks")
            m_server->serveChunked(FirmwarePath, plv, 16, false);
        else if (server == "stalled")
            m_server->stall(FirmwarePath);
        else if (server == "stalled body")
            m_server->stall(FirmwarePath,
                            "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + plv.left(30));
        else if (server == "endless")
            m_server->serveEndless(FirmwarePath);
        else if (server == "hostile")
            m_server->serveRaw(FirmwarePath, "HTTP/1.1 404 \x1b]0;owned\x07\x1b[2K\x1b[32mupdated" +
                                                 QByteArray(20000, 'x') +
                                                 "\r\nContent-Length: 0\r\n\r\n");

        // Only the stall rows get the short stall timeout: the endless body must end by its size.
        Window w(profile(), url, server.startsWith("stalled") ? 300ms : 5s);
        w.ready();
        QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs.calls.isEmpty(), OutcomeTimeoutMs);

        QCOMPARE(w.dialogs.texts(Kind::Message),
                 QStringList{"Problem with internet download firmware file\r\n"
                             "Try to use local firmware file."});
        QCOMPARE(w.dialogs.calls.size(), 1);
        QVERIFY(w.offersLocalFile());
        QCOMPARE(w.text("Label_Comment2"), QString("Load or download file"));
        QCOMPARE(w.text("Label_Message1"), QString("  "));
        // Why, below the message and beside step 2's status line.
        const QString reason = w.dialogs.messageDetails().value(0);
        QVERIFY2(!reason.isEmpty() && reason.contains(why, Qt::CaseInsensitive),
                 qPrintable(reason));
        QVERIFY(!reason.contains(QChar(0x1b)) && reason.size() < 1500);
        QCOMPARE(w.get("Label_Comment2")->accessibleDescription(), reason);
        QCOMPARE(w.form->step(), 2);
        QVERIFY(w.get("GroupBox_File")->isVisible());
        QVERIFY(!w.form->isTerminationRequested());
        QVERIFY(!w.form->isDownloadRunning());
        // Nothing saved, nothing loaded; the working folder waits for a local file.
        QVERIFY(!QFile::exists(w.dataDir() + "vostrel.plv"));
        QVERIFY(QFileInfo(w.dataDir()).isDir());
        QCOMPARE(w.onPage<QPlainTextEdit>("TabSheet_Log", "Memo")->toPlainText(), QString());
        QCOMPARE(w.form->firmware().FirmwareSize(), qint64(0));
    }

    // A download that brings nothing: the status line keeps its text, its detail says how long
    // nothing has arrived and how much has; "Load file" is offered meanwhile and a file chosen
    // there drops the download.
    void stalledDownloadShowsASignOfLife_data()
    {
        QTest::addColumn<bool>("inBody");
        QTest::addColumn<QString>("received");
        QTest::newRow("no answer") << false << "; 0 bytes received so far.";
        QTest::newRow("in the body") << true << "; 30 of 500 bytes received so far.";
    }
    void stalledDownloadShowsASignOfLife()
    {
        QFETCH(bool, inBody);
        QFETCH(QString, received);
        if (inBody)
            m_server->stall(FirmwarePath, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" +
                                              encryptedPlv().left(30));
        else
            m_server->stall(FirmwarePath);
        FormSetup setup = Window::setupFor(profile(), m_server->url(FirmwarePath), 60s);
        setup.downloadStallOffer = 300ms;
        TestWindow w(setup);
        w.click("Button_Ready");
        QVERIFY(w.form->isDownloadRunning());
        QVERIFY(w.get("Button_LoadFile")->isHidden());

        QWidget *label = w.get("Label_Message1");
        const auto says = [label](const QString &start, const QString &end) {
            const QString detail = label->accessibleDescription();
            return detail.startsWith(start) && detail.endsWith(end);
        };
        QTRY_VERIFY_WITH_TIMEOUT(says("Nothing has arrived for 1 s", received), OutcomeTimeoutMs);
        QVERIFY(label->toolTip().contains("Nothing has arrived for "));
        QCOMPARE(w.text("Label_Message1"), QString("Downloading file..."));
        for (const char *name : {"Button_LoadFile", "Button_Download"}) {
            QVERIFY(w.get(name)->isVisible());
            QVERIFY(w.get(name)->isEnabled());
        }
        QVERIFY(w.form->isDownloadRunning());

        const QString local = profile() + "/firmware.plv";
        writeFile(local, encryptedPlv());
        w.dialogs.openFileAnswer = local;
        w.click("Button_LoadFile");
        QCOMPARE(w.form->step(), 3);
        QVERIFY(!w.form->isDownloadRunning());
        QCOMPARE(w.form->firmware().bytes(), expectedImage());
        QCOMPARE(w.dialogs.texts(Kind::OpenFile).size(), 1);
        QCOMPARE(w.dialogs.calls.size(), 1);
    }

    void downloadAgainRepeatsTheAttempt()
    {
        Window w(profile(), m_server->url(FirmwarePath));
        reachFallback(w);
        QCOMPARE(m_server->requestCount(FirmwarePath), 1);

        m_server->serve(FirmwarePath, 200, encryptedPlv());
        w.click("Button_Download");
        QCOMPARE(w.text("Label_Message1"), QString("Downloading file..."));
        // No second start and no local file while the attempt runs.
        QVERIFY(!w.get<QPushButton>("Button_Download")->isEnabled());
        QVERIFY(!w.get<QPushButton>("Button_LoadFile")->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(w.form->step(), 3, OutcomeTimeoutMs);
        QCOMPARE(m_server->requestCount(FirmwarePath), 2);
        QCOMPARE(w.form->firmware().bytes(), expectedImage());
        QVERIFY(w.dialogs.calls.isEmpty());
        QVERIFY(!QFileInfo::exists(vostrelData()));
    }

    void downloadedFileThatDoesNotLoadEndsTheProgram_data()
    {
        QTest::addColumn<bool>("vostrelDataExisted");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("imageBuilt"); // the loader took it, but it holds no data
        QTest::newRow("page, first run")
            << false << QByteArray("<html><body>Hello</body></html>") << false;
        QTest::newRow("page, VostrelData existed")
            << true << QByteArray("<html><body>Hello</body></html>") << false;
        QTest::newRow("plain hex") << false << plainHex() << false;
        QTest::newRow("empty line") << false << encryptedPlv() + "\r\n" << false;
        QTest::newRow("only the end-of-file record")
            << false << encryptedPlv({":00000001FF"}) << true;
        // No end-of-file record: the file stops short of its end.
        QTest::newRow("empty file") << false << QByteArray() << false;
        QTest::newRow("cut short at a line boundary")
            << false << encryptedPlv(Records.mid(0, 2)) << false;
    }
    void downloadedFileThatDoesNotLoadEndsTheProgram()
    {
        QFETCH(bool, vostrelDataExisted);
        QFETCH(QByteArray, body);
        QFETCH(bool, imageBuilt);
        if (vostrelDataExisted)
            QVERIFY(QDir(profile()).mkpath("VostrelData"));
        // An HTTP/1.0 answer whose body the server's close ends: complete as far as any
        // download can tell.
        m_server->serveRaw(FirmwarePath,
                           "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body);
        Window w(profile(), m_server->url(FirmwarePath));
        QSignalSpy termination(w.form.get(), &TForm_Base::terminationRequested);
        w.ready();
        QTRY_COMPARE_WITH_TIMEOUT(termination.size(), 1, OutcomeTimeoutMs);

        QCOMPARE(w.dialogs.texts(Kind::Message),
                 QStringList{"Error detected in the update downloaded file.\r\n"
                             "Sorry, we can't continue."});
        QCOMPARE(w.dialogs.calls.size(), 1);
        QVERIFY(!w.dialogs.messageDetails().value(0).isEmpty());
        QCOMPARE(w.dialogs.messageDetails().value(0).contains("web page"),
                 body.startsWith("<html>"));
        QCOMPARE(w.form->step(), 2);
        QCOMPARE(w.log().first(), "> Loading file :  " + w.dataDir() + "vostrel.plv");
        QVERIFY(w.log().last().startsWith("> "));
        QCOMPARE(w.log().join('\n').contains("> PacketsNumber :  0"), imageBuilt);
        QCOMPARE(w.log().join('\n').contains("BufferSize"), imageBuilt);
        QVERIFY(!w.form->isPortOpen());
        // The UpDate folder goes first, so a VostrelData folder this run made goes too.
        QVERIFY(!QFileInfo::exists(w.dataDir() + "vostrel.plv"));
        QVERIFY(!QFileInfo::exists(upDate()));
        QCOMPARE(QFileInfo::exists(vostrelData()), vostrelDataExisted);
    }

    void fileSystemErrorKeepsStepTwoWithAWayOut_data()
    {
        QTest::addColumn<QString>("obstacle"); // a folder of this name in the working folder
        QTest::newRow("download cannot be written") << "vostrel.plv";
        QTest::newRow("image cannot be written") << "data.bin";
    }
    void fileSystemErrorKeepsStepTwoWithAWayOut()
    {
        QFETCH(QString, obstacle);
        m_server->serve(FirmwarePath, 200, encryptedPlv());
        Window w(profile(), m_server->url(FirmwarePath));
        const QString blocked = w.dataDir() + obstacle;
        QVERIFY(QDir().mkdir(blocked));

        w.ready();
        QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs.calls.isEmpty(), OutcomeTimeoutMs);
        const QStringList errors = w.dialogs.texts(Kind::Error);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(w.dialogs.calls.size(), 1);
        QVERIFY2(errors.first().contains(blocked), qPrintable(errors.first()));
        QCOMPARE(w.form->step(), 2);
        QVERIFY(!w.form->isTerminationRequested());
        QVERIFY(w.offersLocalFile());
        QCOMPARE(w.text("Label_Comment2"), QString("Load or download file"));
        // The folder in the way stays; the download itself left nothing.
        QVERIFY(QFileInfo(blocked).isDir());
        QVERIFY(!QFileInfo(w.dataDir() + "vostrel.plv").isFile());

        // With the obstacle gone, "Download" brings the wizard on: the same file decrypts again.
        QVERIFY(QDir().rmdir(blocked));
        w.dialogs.calls.clear();
        w.click("Button_Download");
        QTRY_COMPARE_WITH_TIMEOUT(w.form->step(), 3, OutcomeTimeoutMs);
        QCOMPARE(w.form->firmware().bytes(), expectedImage());
        QVERIFY(w.dialogs.calls.isEmpty());
        QVERIFY(!QFileInfo::exists(vostrelData()));
    }

    void loadLocalFile_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("plv") << true << "firmware.plv" << encryptedPlv();
        QTest::newRow("hex") << false << "firmware.hex" << plainHex();
        QTest::newRow("hex, LF and lower case")
            << false << "firmware.hex" << plainHex().replace("\r\n", "\n").toLower();
    }
    void loadLocalFile()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString local = profile() + "/" + name;
        writeFile(local, content);

        Window w(profile(), m_server->url(FirmwarePath));
        reachFallback(w);
        w.get<QCheckBox>("CheckBox_Encrypted")->setChecked(encrypted);
        w.onPage<QPlainTextEdit>("TabSheet_Hex", "SynMemo_Hex")->setPlainText("old");
        w.dialogs.openFileAnswer = local;
        // A device plugged in meanwhile is in the list once the file has loaded.
        w.ports->setPorts({{vostrel::PortFamily::FTDI, "/dev/ttyUSB7", {}}});
        w.click("Button_LoadFile");

        QCOMPARE(w.get<QComboBox>("SerialPortList")->currentText(), QString("/dev/ttyUSB7"));
        QCOMPARE(w.dialogs.texts(Kind::OpenFile),
                 QStringList{encrypted ? "Firmware plv|*.plv" : "Firmware hex|*.hex"});
        QCOMPARE(w.dialogs.calls.size(), 1);
        QCOMPARE(w.form->step(), 3);
        QVERIFY(w.get("GroupBox_Connexion")->isVisible());
        QCOMPARE(w.text("Label_Message1"), QString("Data ready to update"));
        QCOMPARE(w.get<QLineEdit>("Edit_Filename")->text(), QString());
        QCOMPARE(w.form->firmware().bytes(), expectedImage());
        QCOMPARE(w.onPage<TKHexEditor>("TabSheet_Bin", "KHexEditor")->data(), expectedImage());
        QCOMPARE(w.onPage<QPlainTextEdit>("TabSheet_Hex", "SynMemo_Hex")->toPlainText(), QString());
        QCOMPARE(w.log(), expectedLog(local));
        QVERIFY(!QFileInfo::exists(w.dataDir() + "data.bin"));
        // The user's own file stays where it was.
        QVERIFY(QFile::exists(local));
    }

    // Data under an extended address lands at 0 as the loader's rule has it; the log pane says so,
    // and the wizard goes on.
    void extendedAddressIsInTheLog()
    {
        const QString local = profile() + "/high.hex";
        writeFile(local, ":020000040800F2\r\n" + plainHex());
        Window w(profile(), m_server->url(FirmwarePath));
        reachFallback(w);
        w.get<QCheckBox>("CheckBox_Encrypted")->setChecked(false);
        w.dialogs.openFileAnswer = local;
        w.click("Button_LoadFile");
        QCOMPARE(w.form->step(), 3);
        QCOMPARE(w.form->firmware().bytes(), expectedImage());
        QCOMPARE(w.log(), expectedLog(local) + QStringList{"> extended address records are "
                                                           "ignored: the image starts at 0"});
    }

    void badLocalFileEndsTheProgram_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("lastLog");
        QList<QByteArray> badSum = Records;
        badSum[1] = ":10001000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1";
        QTest::newRow("hex, checksum")
            << false << plainHex(badSum) << "> CheckSum error in .hex file, line 2";
        QTest::newRow("plv, checksum")
            << true << encryptedPlv(badSum) << "> CheckSum error in .hex file, line 2";
        QTest::newRow("plv read as hex")
            << false << encryptedPlv() << "> Line length error in .hex file, line 1";
    }
    void badLocalFileEndsTheProgram()
    {
        QFETCH(bool, encrypted);
        QFETCH(QByteArray, content);
        QFETCH(QString, lastLog);
        const QString local = profile() + "/bad.plv";
        writeFile(local, content);

        Window w(profile(), m_server->url(FirmwarePath));
        reachFallback(w);
        // An image left behind by an earlier run goes too.
        writeFile(w.dataDir() + "data.bin", "stale");
        w.get<QCheckBox>("CheckBox_Encrypted")->setChecked(encrypted);
        QSignalSpy termination(w.form.get(), &TForm_Base::terminationRequested);
        w.dialogs.openFileAnswer = local;
        w.click("Button_LoadFile");

        QCOMPARE(w.dialogs.texts(Kind::Message),
                 QStringList{"Error detect in update file. \r\nSorry, we can't continue."});
        QCOMPARE(termination.size(), 1);
        QCOMPARE(w.form->step(), 2);
        QVERIFY2(w.log().contains(lastLog), qPrintable(w.log().join('\n')));
        QVERIFY(!QFileInfo::exists(w.dataDir() + "data.bin"));
        QVERIFY(QFile::exists(local));
    }

    // What could start a transfer without a single block, or is no firmware file at all, goes the
    // way of a file that fails its checks, at once.
    void fileThatCannotBeSentEndsTheProgram_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("logged"); // whether the loader read it
        QTest::newRow("empty file") << "file" << QByteArray() << false;
        QTest::newRow("only the end-of-file record")
            << "file" << encryptedPlv({":00000001FF"}) << true;
        QTest::newRow("cut short at a line boundary")
            << "file" << encryptedPlv(Records.mid(0, 3)) << false;
#if defined(Q_OS_UNIX) // device files and FIFOs
        QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << false;
        QTest::newRow("FIFO") << "fifo" << QByteArray() << false;
#endif
        QTest::newRow("sparse file of 4 GiB") << "sparse" << QByteArray() << false;
    }
    void fileThatCannotBeSentEndsTheProgram()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(bool, logged);
        QString local = profile() + "/firmware.plv";
        if (kind == "file")
            writeFile(local, content);
        else if (kind.startsWith('/'))
            local = kind;
        else if (!vostrel::testfirmware::makeNonFirmwareFile(local, kind))
            QFAIL("this system cannot make such a file");

        Window w(profile(), m_server->url(FirmwarePath));
        reachFallback(w);
        QSignalSpy termination(w.form.get(), &TForm_Base::terminationRequested);
        w.dialogs.openFileAnswer = local;
        w.click("Button_LoadFile");

        QCOMPARE(w.dialogs.texts(Kind::Message),
                 QStringList{"Error detect in update file. \r\nSorry, we can't continue."});
        QCOMPARE(w.dialogs.calls.size(), 2); // the file dialog and the message
        QCOMPARE(termination.size(), 1);
        QCOMPARE(w.form->step(), 2);
        QVERIFY(!w.get("GroupBox_Connexion")->isVisible());
        QCOMPARE(w.log().join('\n').contains("> PacketsNumber :  0"), logged);
        // A file read to its end without the end-of-file record is cut short.
        QCOMPARE(w.log().join('\n').contains("> No end-of-file record at the end of .hex file"),
                 kind == "file" && !logged);
        QVERIFY(!QFileInfo::exists(w.dataDir() + "data.bin"));
    }

    void cancelledDialogChangesNothing()
    {
        Window w(profile(), m_server->url(FirmwarePath));
        reachFallback(w);
        w.onPage<QPlainTextEdit>("TabSheet_Hex", "SynMemo_Hex")->setPlainText("old");
        w.dialogs.openFileAnswer.clear();
        w.click("Button_LoadFile");

        QCOMPARE(w.dialogs.texts(Kind::OpenFile).size(), 1);
        QCOMPARE(w.dialogs.calls.size(), 1);
        QCOMPARE(w.form->step(), 2);
        QVERIFY(!w.form->isTerminationRequested());
        QVERIFY(w.offersLocalFile());
        QCOMPARE(w.onPage<QPlainTextEdit>("TabSheet_Hex", "SynMemo_Hex")->toPlainText(),
                 QString("old"));
        QCOMPARE(w.onPage<QPlainTextEdit>("TabSheet_Log", "Memo")->toPlainText(), QString());
    }

    void unreadableLocalFileIsReported()
    {
        Window w(profile(), m_server->url(FirmwarePath));
        reachFallback(w);
        w.dialogs.openFileAnswer = profile() + "/missing.plv";
        w.click("Button_LoadFile");

        QCOMPARE(w.dialogs.texts(Kind::Error).size(), 1);
        QCOMPARE(w.form->step(), 2);
        QVERIFY(!w.form->isTerminationRequested());
        QVERIFY(w.offersLocalFile());
        // Nothing is logged for a file that cannot be opened.
        QCOMPARE(w.onPage<QPlainTextEdit>("TabSheet_Log", "Memo")->toPlainText(), QString());
    }

    void encryptedBoxSetsTheDialogFilter()
    {
        Window w(profile(), m_server->url(FirmwarePath));
        auto *box = w.get<QCheckBox>("CheckBox_Encrypted");
        const auto offered = [&w] {
            w.form->Button_LoadFileClick(); // the person cancels the dialog
            return w.dialogs.lastOpenDialog.filter + " " + w.dialogs.lastOpenDialog.defaultSuffix;
        };
        QCOMPARE(offered(), QString("Firmware hex|*.hex hex"));
        box->setChecked(true);
        QCOMPARE(offered(), QString("Firmware plv|*.plv hex"));
        box->setChecked(false);
        QCOMPARE(offered(), QString("Firmware hex|*.hex hex"));
    }

    void closingDuringTheDownloadShowsNothing()
    {
        m_server->stall(FirmwarePath);
        Window w(profile(), m_server->url(FirmwarePath), 50ms);
        w.ready();
        QVERIFY(w.form->isDownloadRunning());
        w.form.reset();
        // Well past the stall timeout: the abandoned download reports nothing.
        QTest::qWait(200);
        QVERIFY(w.dialogs.calls.isEmpty());
    }

private:
    std::unique_ptr<vostrel::LoopbackHttpServer> m_server;
};

QTEST_MAIN(TestFormFile)
#include "tst_form_file.moc"
