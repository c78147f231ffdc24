// Drives the real updater window offscreen: start-up, working folder, the wizard's first steps,
// the log pane and closing with waits pending.
#include "app/clientarea.h"
#include "app/unit_maj.h"
#include "net/networkmodule.h"
#include "profiletestcase.h"
#include "protocol/wire.h"
#include "sim/loopbackhttpserver.h"
#include "sim/ptypair.h"
#include "testfirmware.h"
#include "testwindow.h"
#include "widgets/khexeditor.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// All four boxes are expected at the same place, (4, 1), because the wizard swaps one for the next
// instead of scrolling. startUpShowsStepOneOnly walks this list to check that.
const QStringList GroupBoxes = {"GroupBox_Intro", "GroupBox_File", "GroupBox_Connexion",
                                "GroupBox_Update"};
using Window = TestWindow;
// The last segment, vostrel.plv, is also the file name at the end of the paths in
// workingFolderFailure_data, so the two must change together.
const QString FirmwarePath = "/uploads/181025/vostrel.plv";

// Needs the parent folder to exist, since opening a QFile creates no directories. A failed QVERIFY
// in here leaves only this helper: the failure is recorded, but the calling test runs on.
void makeFile(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

// Qt Test runs the private slots as tests, and a slot X_data fills the table from which X fetches
// one row per run. The tests build their own window on the folder in m_profile, so a working
// folder left by one does not decide another's result. Timing comes in through FormSetup: short
// waits let a step's work happen while the test polls with QTRY macros, and waits of an hour keep
// it from ever falling due. Objects the window uses, such as a Pty or the HTTP server, are
// declared before it so that they outlive it.
class TestForm : public ProfileTestCase
{
    Q_OBJECT

private slots:
    void startUpShowsStepOneOnly()
    {
        Window w(TestWindow::quickSetup(m_profile->path()), false);
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));

        QCOMPARE(w.form->step(), 1);
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_Intro"});
        for (const QString &name : GroupBoxes)
            QCOMPARE(w.get(name)->pos(), QPoint(4, 1));
        QCOMPARE(w.get("GroupBox_File")->height(), 144);
        QCOMPARE(w.get("GroupBox_Connexion")->height(), 144);
        QCOMPARE(w.get("GroupBox_Update")->height(), 144);
        QCOMPARE(w.form->size(), QSize(314, 149));
        QCOMPARE(w.form->windowTitle(), QString("181108 Update Vostrel Firmware -Palvo "));
        // The blank status is eleven spaces, not an empty text. closingCancelsPendingWaits relies
        // on the same value in Label_Message to tell that step 4 wrote nothing.
        QCOMPARE(w.get<QLabel>("Label_Message1")->text(), QString(11, ' '));
        // Two lines, with the line end the maker wrote.
        QCOMPARE(w.get<QLabel>("Label_Comment1")->text(),
                 QString("Connect the device to PC USB port \r\nand turn the power on"));
        // The text has two lines, so a label less than two line heights tall would cut off the
        // second.
        QVERIFY(w.get("Label_Comment1")->height() >=
                2 * w.get("Label_Comment1")->fontMetrics().height());
        QVERIFY(!w.get<QCheckBox>("CheckBox_Encrypted")->isChecked());
        // isHidden() is true only for a control that was hidden itself. Most of these sit in boxes
        // that are not showing, where isVisible() would be false anyway and prove nothing about
        // the control.
        for (const char *name : {"PageControl_DataFile", "Button_LoadFile", "Button_Download",
                                 "RadioButton_ManualConnect", "RadioButton_AutoConnect",
                                 "Edit_Filename", "Button_UpdateDevice"})
            QVERIFY2(w.get(name)->isHidden(), name);
        QVERIFY(w.dialogs.calls.isEmpty());

        // Equal minimum and maximum sizes make Qt clamp the request, so 647 x 728 must leave the
        // window at 314 x 149.
        w.form->resize(647, 728);
        QCOMPARE(w.form->size(), QSize(314, 149));
        QCOMPARE(w.form->minimumSize(), w.form->maximumSize());
    }

    // Whether this run created VostrelData shows when a download cleans up (tst_form_file).
    void workingFolder_data()
    {
        // Three rows cover all the cases: UpDate lies inside VostrelData, so it cannot exist
        // without it.
        QTest::addColumn<bool>("dataExists");
        QTest::addColumn<bool>("updateExists");
        QTest::newRow("first run") << false << false;
        QTest::newRow("VostrelData only") << true << false;
        QTest::newRow("both exist") << true << true;
    }
    void workingFolder()
    {
        QFETCH(bool, dataExists);
        QFETCH(bool, updateExists);
        const QString profile = m_profile->path();
        if (dataExists)
            QVERIFY(QDir(profile).mkdir("VostrelData"));
        if (updateExists) {
            // mkpath succeeds when part of the path is already there, as VostrelData is after the
            // step above; mkdir would fail on an existing folder.
            QVERIFY(QDir(profile).mkpath("VostrelData/UpDate"));
            makeFile(profile + "/VostrelData/UpDate/keep.txt");
        }

        Window w(TestWindow::quickSetup(profile), false);
        // Checked straight after construction, without showing the window or clicking: making the
        // folder is part of start-up. The surviving keep.txt then shows that an existing folder is
        // taken over with its contents, not made anew.
        QVERIFY(QFileInfo(profile + "/VostrelData/UpDate").isDir());
        if (updateExists)
            QVERIFY(QFile::exists(profile + "/VostrelData/UpDate/keep.txt"));
        QVERIFY(w.dialogs.calls.isEmpty());
    }

    void unknownProfileUsesCurrentFolder()
    {
        // The current folder belongs to the whole process. It must be switched before the window
        // is built, because the working folder is made during construction, and it is put back at
        // once so that later tests do not run inside this test's profile folder.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_profile->path()));
        Window w(TestWindow::quickSetup(QString{}), false);
        QDir::setCurrent(previous);
        QVERIFY(QFileInfo(m_profile->path() + "/VostrelData/UpDate").isDir());
        QVERIFY(w.dialogs.calls.isEmpty());
    }

    void workingFolderFailure_data()
    {
        QTest::addColumn<QString>("fileInTheWay");
        // Where the window, when the user goes on, puts the downloaded file; empty: it ends.
        QTest::addColumn<QString>("expectDownloadTo");
        // With VostrelData blocked, the file name follows the folder name without a separator: for
        // a profile /p the download goes to /p/VostrelDatavostrel.plv, beside the blocking file.
        // In the UpDate row the target is /p/VostrelData/UpDate/vostrel.plv, which lies below a
        // plain file and so cannot be written; there the test is met by the error text.
        QTest::newRow("VostrelData, go on") << "VostrelData"
                                            << "/VostrelDatavostrel.plv";
        QTest::newRow("VostrelData, end") << "VostrelData" << QString();
        QTest::newRow("UpDate, go on") << "VostrelData/UpDate"
                                       << "/VostrelData/UpDate/vostrel.plv";
    }
    void workingFolderFailure()
    {
        QFETCH(QString, fileInTheWay);
        QFETCH(QString, expectDownloadTo);
        const bool endProgram = expectDownloadTo.isEmpty();
        const QString profile = m_profile->path();
        // A slash means the blocking file sits one level down, so its parent has to be made first.
        if (fileInTheWay.contains('/'))
            QVERIFY(QDir(profile).mkdir("VostrelData"));
        makeFile(profile + "/" + fileInTheWay);
        vostrel::LoopbackHttpServer server;
        server.serve(FirmwarePath, 200, TestWindow::firmwareFile(128, true));

        RecordingDialogs dialogs;
        // The answer must be set before the form is built, as the constructor already reports the
        // folder error and acts on the reply.
        dialogs.errorAnswer =
            endProgram ? DialogService::ErrorChoice::EndProgram : DialogService::ErrorChoice::GoOn;
        FormSetup setup;
        setup.profileFolder = [profile] { return profile; };
        setup.firmwareUrl = server.url(FirmwarePath);
        // After a successful download the wizard moves on towards connecting. An hour's wait keeps
        // it from opening a port during this test.
        setup.waits = {1h, 1h};
        setup.session.manualProbeWait = 1h;
        TForm_Base form(dialogs, vostrel::networkmodule::downloads(), setup);
        // The spy can only be attached once the constructor has returned. The wait for the signal
        // further down therefore passes only if the request to end is emitted later, from the
        // event loop.
        QSignalSpy termination(&form, &TForm_Base::terminationRequested);

        const QStringList errors = dialogs.texts(RecordingDialogs::Kind::Error);
        // Exactly one report, even when VostrelData is blocked and UpDate below it cannot be made
        // either.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(profile + "/" + fileInTheWay), qPrintable(errors[0]));
        // Which reason appears depends on the call that fails: making a folder where a file stands
        // gives EEXIST, making one below a file gives ENOTDIR. Both are accepted.
        QVERIFY2(errors[0].contains(QString::fromLocal8Bit(strerror(EEXIST))) ||
                     errors[0].contains(QString::fromLocal8Bit(strerror(ENOTDIR))),
                 qPrintable(errors[0]));
        // The folders that could be made are there; the one in the way is still a file.
        QVERIFY(QFileInfo(profile + "/" + fileInTheWay).isFile());
        // True for "VostrelData/UpDate", where the outer folder is real, and false for
        // "VostrelData", where the file took its place.
        QCOMPARE(QFileInfo(profile + "/VostrelData").isDir(), fileInTheWay.contains('/'));

        // The window still opens in step 1.
        form.show();
        QCOMPARE(form.step(), 1);
        QCOMPARE(form.size(), QSize(314, 149));
        QVERIFY(form.findChild<QGroupBox *>("GroupBox_Intro")->isVisible());
        QVERIFY(!form.findChild<QGroupBox *>("GroupBox_File")->isVisible());

        if (endProgram) {
            QVERIFY(termination.wait(2000));
            QVERIFY(form.isTerminationRequested());
            return;
        }
        // Gives the event loop time to deliver a pending request to end, which would otherwise go
        // unnoticed by the next check.
        QTest::qWait(20);
        QVERIFY(!form.isTerminationRequested());

        // The working folder is what the window made of it: the download goes there (and is
        // loaded from there), or fails there with the error that names the place.
        form.findChild<QPushButton *>("Button_Ready")->click();
        const QString downloaded = profile + expectDownloadTo;
        // Polled until one of two traces names the expected path: the file name field after a
        // download that was loaded, or an error text after one that could not be written.
        const auto wentThere = [&] {
            return form.findChild<QLineEdit *>("Edit_Filename")->text() == downloaded ||
                   dialogs.texts(RecordingDialogs::Kind::Error).join('\n').contains(downloaded);
        };
        QTRY_VERIFY_WITH_TIMEOUT(wentThere(), 10000);
        // Holds in both outcomes: a loaded download has been removed again by the time its name
        // shows, and a failed one never came into being.
        QVERIFY(!QFile::exists(downloaded));
    }

    void readyClickTicksHidesAndEntersStepTwo()
    {
        Window w(TestWindow::quickSetup(m_profile->path()), false);
        w.form->show();
        auto *box = w.get<QCheckBox>("CheckBox_Encrypted");
        // Starts as true so that the test also fails when the box is never toggled. The slot
        // records the state at the moment of ticking, which proves that the tick comes before the
        // change to step 2.
        bool fileBoxShownWhenTicked = true;
        connect(box, &QCheckBox::toggled, box,
                [&] { fileBoxShownWhenTicked = w.get("GroupBox_File")->isVisible(); });

        QTest::mouseClick(w.get<QPushButton>("Button_Ready"), Qt::LeftButton);

        QVERIFY(box->isChecked());
        QVERIFY(box->isHidden());
        QVERIFY(!fileBoxShownWhenTicked);
        QCOMPARE(w.form->step(), 2);
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_File"});
        QCOMPARE(w.get<QLabel>("Label_Message1")->text(), QString("Downloading file..."));
        QCOMPARE(w.get<QLabel>("Label_Comment2")->text(), QString("Download the file"));
    }

    // One click, a failed download, a local file: each step's box replaces the one before, and the
    // device on the listed port is probed and restarted into its bootloader.
    void stepsShowOneBoxAfterAnother()
    {
        // The test holds the device's end of the line and gives the window the other end by its
        // path. Nothing answers here; the test only reads what the window sends.
        vostrel::Pty device;
        Window w(TestWindow::quickSetup(m_profile->path()));
        w.setPorts({device.slavePath()});
        w.click("Button_Ready");
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_File"});
        QTRY_VERIFY(w.get("Button_LoadFile")->isVisible());

        // "Ready to update !" ticked "Encrypted": the local file is a .plv.
        QVERIFY(w.loadFile(TestWindow::writeFirmware(m_profile->path(), 3 * 128, true)));
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_Connexion"});
        QVERIFY(w.get("SerialPortList")->isVisible());
        QVERIFY(w.get("Button_Connect")->isVisible());

        // Compares the whole record of steps, so a skipped, repeated or reordered step fails as
        // well.
        QTRY_COMPARE(w.steps, (QList<int>{1, 2, 3, 4}));
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_Update"});
        QVERIFY(w.get("ColorProgress_Update")->isVisible());
        QVERIFY(w.get("Button_UpdateDevice")->isHidden());
        QTRY_COMPARE(w.text("Label_Message"), QString("Waiting  bootloader..."));
        QByteArray received;
        // Bytes arrive in pieces and a command may be split between two reads, so every poll
        // appends to what came before. Searching only the latest read could miss it.
        QTRY_VERIFY((received += device.readAvailable()).contains(vostrel::wire::RestartCommand));
        QVERIFY(received.startsWith(vostrel::wire::Probe));
        QCOMPARE(w.text("Label_Comment3"), QString("Port opened"));
    }

    void addLogLineAddsOneLineEach_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("whileHidden"); // how many go in before the log's page is shown
        const QList<QStringList> tables = {{"> Loading file :  a.plv"},
                                           {"", "> Add FF :  0"},
                                           {"a", "", "b"},
                                           {"a", ""},
                                           {"", "", ""}};
        // The upper bound is inclusive, so the last row of a table adds all its lines before the
        // page is shown. Tables of 1, 2, 3, 2 and 3 lines give 2 + 3 + 4 + 3 + 4 = 16 rows.
        for (const QStringList &lines : tables)
            for (int hidden = 0; hidden <= lines.size(); ++hidden)
                QTest::addRow("\"%s\", %d while hidden", qPrintable(lines.join("\", \"")), hidden)
                    << lines << hidden;
    }
    // The log keeps every line also while its page was never shown, and shows them all once it is.
    void addLogLineAddsOneLineEach()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, whileHidden);
        Window w(TestWindow::quickSetup(m_profile->path()), false);
        w.form->show();
        for (const QString &line : lines.mid(0, whileHidden))
            w.form->AddLogLine(line);
        // Fetching the memo shows the log page, so this must stay between the two loops: lines
        // before it go in while hidden, lines after it while shown.
        auto *memo = w.onPage<QPlainTextEdit>("TabSheet_Log", "Memo");
        for (const QString &line : lines.mid(whileHidden))
            w.form->AddLogLine(line);
        // An empty QPlainTextEdit already has one block, so the first line must fill that block
        // rather than add a second. For "a", "", "b" the result is 3 blocks, the text "a\n\nb" and
        // a cursor at position 4, the end.
        QCOMPARE(memo->blockCount(), lines.size());
        QCOMPARE(memo->toPlainText(), lines.join('\n'));
        QCOMPARE(memo->textCursor().position(), memo->toPlainText().size());
        QVERIFY(!memo->textCursor().hasSelection());
    }

    // The image goes into the hex view also while its page was never shown.
    void hexViewShowsTheImage_data()
    {
        QTest::addColumn<bool>("shownBefore");
        QTest::newRow("page shown before the load") << true;
        QTest::newRow("page shown after the load") << false;
    }
    void hexViewShowsTheImage()
    {
        QFETCH(bool, shownBefore);
        Window w(TestWindow::quickSetup(m_profile->path()));
        w.form->show();
        if (shownBefore)
            w.showPage("TabSheet_Bin");
        QVERIFY(w.loadFile(TestWindow::writeFirmware(m_profile->path(), 3 * 128, false)));
        QCOMPARE(w.onPage<TKHexEditor>("TabSheet_Bin", "KHexEditor")->data(),
                 w.form->firmware().bytes());
        // Two empty arrays would also compare equal above; the size of 384 bytes rules that out.
        QCOMPARE(w.form->firmware().bytes().size(), 3 * 128);
    }

    void closingCancelsPendingWaits_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("3") << 3;
        QTest::newRow("4") << 4;
    }
    // A window closed while a step waits to start its work: the work never runs.
    void closingCancelsPendingWaits()
    {
        QFETCH(int, step);
        vostrel::Pty device;
        FormSetup setup = TestWindow::quickSetup(m_profile->path());
        // Only the pause under test is long. For step 3 the window closes before it connects; for
        // step 4 the connect follows after 5 ms and the 200 ms before the update are what is
        // pending.
        setup.waits.beforeConnect = step == 3 ? 200ms : 5ms;
        setup.waits.beforeUpdate = 200ms;
        Window w(setup);
        w.setPorts({device.slavePath()});
        QSignalSpy termination(w.form.get(), &TForm_Base::terminationRequested);
        QVERIFY(w.loadFile(TestWindow::writeFirmware(m_profile->path(), 128, false)));
        QTRY_VERIFY(w.steps.contains(step));
        // Takes what was sent before the close, then the later read is added, so the checks below
        // cover the whole life of the line.
        QByteArray received = device.readAvailable();

        w.form->close();
        QCOMPARE(termination.size(), 1);

        // Well past the waits: the step's work did not run.
        QTest::qWait(400);
        received += device.readAvailable();
        // The probe belongs to the connect of step 3. It has gone out when step 4 is pending, but
        // must be missing when the close came during step 3's pause.
        QCOMPARE(received.contains(vostrel::wire::Probe), step == 4);
        QVERIFY(!received.contains(vostrel::wire::RestartCommand));
        QCOMPARE(w.text("Label_Message"), QString(11, ' '));
        QCOMPARE(termination.size(), 1);
    }

    void centredLabelStaysCentredOnNewText()
    {
        Window w(TestWindow::quickSetup(m_profile->path()), false);
        w.form->show();
        auto *label = w.get<QLabel>("Label_Message1");
        // The stored layout centres the label at 136 + 33 / 2 in the client area of its box.
        const int centre = 2 * (clientArea(w.get("GroupBox_File")).left() + 136) + 33;
        // Set while its group box is hidden, then shown.
        label->setText("Data ready to update");
        w.get("GroupBox_Intro")->hide();
        w.get("GroupBox_File")->show();
        QTRY_VERIFY(label->width() > 33);
        // A difference of 1 in doubled units is half a pixel, which rounding makes unavoidable.
        // With a left edge of 0 and a width of 100, x = 102 gives 304 and x = 103 gives 306, never
        // 305.
        QTRY_VERIFY2(qAbs(2 * label->x() + label->width() - centre) <= 1,
                     qPrintable(QString::number(label->x())));
        const int wide = label->width();
        label->setText("  ");
        QTRY_VERIFY(label->width() < wide);
        QTRY_VERIFY(qAbs(2 * label->x() + label->width() - centre) <= 1);
    }

    void centredControlsKeepTheirStoredPlace_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("stored");
        QTest::newRow("Button_Ready") << "Button_Ready" << QRect(102, 80, 100, 25);
        QTest::newRow("Button_Connect") << "Button_Connect" << QRect(112, 60, 81, 24);
        QTest::newRow("ColorProgress_Update") << "ColorProgress_Update" << QRect(38, 54, 228, 16);
    }
    void centredControlsKeepTheirStoredPlace()
    {
        QFETCH(QString, name);
        QFETCH(QRect, stored);
        Window w(TestWindow::quickSetup(m_profile->path()), false);
        w.form->show();
        // Stored places are within the client area of the group box.
        QWidget *control = w.get(name);
        // The stored rectangle counts from the client area, while geometry() counts from the box's
        // outer corner. If the client area began at (2, 15), a stored (102, 80) would be expected
        // at (104, 95).
        QCOMPARE(control->geometry(),
                 stored.translated(clientArea(control->parentWidget()).topLeft()));
    }

    void controlsLookAsStored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("color");
        const QColor navy(0, 0, 128), green(0, 128, 0), black(0, 0, 0);
        QTest::newRow("Label_VersionTitle")
            << "Label_VersionTitle" << 16 << true << QColor(128, 0, 0);
        QTest::newRow("Label_Comment1") << "Label_Comment1" << 13 << true << navy;
        // The invalid colour marks a control without a colour of its own to compare;
        // controlsLookAsStored skips the palette check for it.
        QTest::newRow("Button_Ready") << "Button_Ready" << 11 << false << QColor();
        QTest::newRow("Label_Comment2") << "Label_Comment2" << 13 << true << navy;
        QTest::newRow("Label_Message1") << "Label_Message1" << 11 << true << green;
        QTest::newRow("Button_Connect") << "Button_Connect" << 11 << false << black;
        QTest::newRow("Label_Comment3") << "Label_Comment3" << 13 << true << green;
        QTest::newRow("Button_UpdateDevice") << "Button_UpdateDevice" << 11 << false << black;
        QTest::newRow("Label_Message") << "Label_Message" << 13 << true << green;
        QTest::newRow("GroupBox_Update") << "GroupBox_Update" << 11 << false << black;
    }
    void controlsLookAsStored()
    {
        QFETCH(QString, name);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(QColor, color);
        Window w(TestWindow::quickSetup(m_profile->path()), false);
        w.form->show();
        QWidget *control = w.get(name);
        // Qt applies style settings to a widget when it is first shown. Controls in boxes not yet
        // shown would still report their unpolished font and palette without this call.
        control->ensurePolished();
        QCOMPARE(control->font().pixelSize(), pixelSize);
        QCOMPARE(control->font().bold(), bold);
        // Arial as the form asks for it, and the face this machine gives for Arial.
        QCOMPARE(control->font().family(), QString("Arial"));
        // family() only returns the name that was asked for. QFontInfo tells which face was really
        // chosen, and comparing it with a fresh Arial keeps the test valid on machines that
        // substitute another font.
        QCOMPARE(QFontInfo(control->font()).family(), QFontInfo(QFont("Arial")).family());
        if (color.isValid())
            QCOMPARE(control->palette().color(control->foregroundRole()), color);
        if (qobject_cast<QPushButton *>(control))
            QCOMPARE(control->cursor().shape(), Qt::PointingHandCursor);
    }

    // Before "Ready to update !" ticks "Encrypted", the open-file dialog offers plain files.
    void openDialogAsStored()
    {
        Window w(TestWindow::quickSetup(m_profile->path()), false);
        // Called directly because the button is hidden in step 1 and could not be clicked.
        w.form->Button_LoadFileClick();
        QCOMPARE(w.dialogs.lastOpenDialog.filter, QString("Firmware hex|*.hex"));
        QCOMPARE(w.dialogs.lastOpenDialog.defaultSuffix, QString("hex"));
        QCOMPARE(w.form->step(), 1);
    }

    void openDialogFilterForQt_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expect");
        QTest::newRow("hex") << "Firmware hex|*.hex"
                             << "Firmware hex (*.hex)";
        QTest::newRow("plv") << "Firmware plv|*.plv"
                             << "Firmware plv (*.plv)";
        // The text is read as pairs of label and pattern split at "|". Four parts make two
        // filters, which Qt wants joined by ";;"; several patterns within one filter change from
        // ";" to a space.
        QTest::newRow("two") << "Firmware plv|*.plv|All|*.*"
                             << "Firmware plv (*.plv);;All (*.*)";
        QTest::newRow("two patterns") << "Firmware|*.hex;*.plv"
                                      << "Firmware (*.hex *.plv)";
    }
    void openDialogFilterForQt()
    {
        QFETCH(QString, filter);
        QFETCH(QString, expect);
        // The suffix is "hex" in all rows, also for plv filters, so the expected texts show that
        // it has no part in the result.
        OpenDialogSettings settings{filter, "hex"};
        QCOMPARE(settings.qtNameFilters(), expect);
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
