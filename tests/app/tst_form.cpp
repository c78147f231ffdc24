// Drives the real updater window offscreen: start-up, working folder, the wizard's first steps,
// the log pane and closing with waits pending.
#include "app/clientarea.h"
#include "app/unit_maj.h"
#include "recordingdialogs.h"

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
const QStringList GroupBoxes = {"GroupBox_Intro", "GroupBox_File", "GroupBox_Connexion",
                                "GroupBox_Update"};

struct Window
{
    explicit Window(const QString &profile)
    {
        FormSetup setup;
        setup.profileFolder = [profile] { return profile; };
        setup.waits = {5ms, 5ms, 5ms};
        // Step 2 starts a download; nothing listens on port 1 of the loopback address, so it
        // fails at once and never leaves the machine.
        setup.firmwareUrl = QUrl(QStringLiteral("http://127.0.0.1:1/uploads/181025/vostrel.plv"));
        form = std::make_unique<TForm_Base>(dialogs, setup);
    }

    template <typename T = QWidget> T *get(const QString &name) const
    {
        T *widget = form->findChild<T *>(name);
        if (!widget)
            qFatal("no control %s", qPrintable(name));
        return widget;
    }

    QStringList visibleGroupBoxes() const
    {
        QStringList result;
        for (const QString &name : GroupBoxes)
            if (get(name)->isVisible())
                result << name;
        return result;
    }

    RecordingDialogs dialogs;
    std::unique_ptr<TForm_Base> form;
};

void makeFile(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_profile.emplace();
        QVERIFY(m_profile->isValid());
    }
    void cleanup() { m_profile.reset(); }

    void startUpShowsStepOneOnly()
    {
        Window w(m_profile->path());
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));

        QCOMPARE(w.form->Step, 1);
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_Intro"});
        for (const QString &name : GroupBoxes)
            QCOMPARE(w.get(name)->pos(), QPoint(4, 1));
        QCOMPARE(w.get("GroupBox_File")->height(), 144);
        QCOMPARE(w.get("GroupBox_Connexion")->height(), 144);
        QCOMPARE(w.get("GroupBox_Update")->height(), 144);
        QCOMPARE(w.form->size(), QSize(314, 149));
        QCOMPARE(w.form->windowTitle(), QString("181108 Update Vostrel Firmware -Palvo "));
        QCOMPARE(w.get<QLabel>("Label_Message1")->text(), QString(11, ' '));
        QVERIFY(!w.get<QCheckBox>("CheckBox_Encrypted")->isChecked());
        for (const char *name : {"PageControl_DataFile", "Button_LoadFile", "Button_Download",
                                 "RadioButton_ManualConnect", "RadioButton_AutoConnect",
                                 "Edit_Filename", "Button_UpdateDevice"})
            QVERIFY2(w.get(name)->isHidden(), name);
        QVERIFY(w.dialogs.calls.isEmpty());

        w.form->resize(647, 728);
        QCOMPARE(w.form->size(), QSize(314, 149));
        QCOMPARE(w.form->minimumSize(), w.form->maximumSize());
    }

    void workingFolder_data()
    {
        QTest::addColumn<bool>("dataExists");
        QTest::addColumn<bool>("updateExists");
        QTest::addColumn<bool>("expectCreated");
        QTest::newRow("first run") << false << false << true;
        QTest::newRow("VostrelData only") << true << false << false;
        QTest::newRow("both exist") << true << true << false;
    }
    void workingFolder()
    {
        QFETCH(bool, dataExists);
        QFETCH(bool, updateExists);
        QFETCH(bool, expectCreated);
        const QString profile = m_profile->path();
        if (dataExists)
            QVERIFY(QDir(profile).mkdir("VostrelData"));
        if (updateExists) {
            QVERIFY(QDir(profile).mkpath("VostrelData/UpDate"));
            makeFile(profile + "/VostrelData/UpDate/keep.txt");
        }

        Window w(profile);
        QCOMPARE(w.form->DataDir, profile + "/VostrelData/UpDate/");
        QCOMPARE(w.form->DataDirCreated, expectCreated);
        QVERIFY(QFileInfo(w.form->DataDir).isDir());
        if (updateExists)
            QVERIFY(QFile::exists(profile + "/VostrelData/UpDate/keep.txt"));
        QVERIFY(w.dialogs.calls.isEmpty());
    }

    void profileEndingInSeparatorGetsNoSecond()
    {
        Window w(m_profile->path() + "/");
        QCOMPARE(w.form->DataDir, m_profile->path() + "/VostrelData/UpDate/");
        QCOMPARE(w.form->UserProfileFolder(), m_profile->path() + "/");
    }

    void unknownProfileUsesCurrentFolder()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_profile->path()));
        Window w(QString{});
        QDir::setCurrent(previous);
        QCOMPARE(w.form->DataDir, QString("VostrelData/UpDate/"));
        QVERIFY(QFileInfo(m_profile->path() + "/VostrelData/UpDate").isDir());
    }

    void workingFolderFailure_data()
    {
        QTest::addColumn<QString>("fileInTheWay");
        QTest::addColumn<QString>("expectDataDir");
        QTest::addColumn<bool>("expectCreated");
        QTest::addColumn<bool>("endProgram");
        QTest::newRow("VostrelData, go on") << "VostrelData"
                                            << "/VostrelData" << true << false;
        QTest::newRow("VostrelData, end") << "VostrelData"
                                          << "/VostrelData" << true << true;
        QTest::newRow("UpDate, go on") << "VostrelData/UpDate"
                                       << "/VostrelData/UpDate/" << false << false;
    }
    void workingFolderFailure()
    {
        QFETCH(QString, fileInTheWay);
        QFETCH(QString, expectDataDir);
        QFETCH(bool, expectCreated);
        QFETCH(bool, endProgram);
        const QString profile = m_profile->path();
        if (fileInTheWay.contains('/'))
            QVERIFY(QDir(profile).mkdir("VostrelData"));
        makeFile(profile + "/" + fileInTheWay);

        RecordingDialogs dialogs;
        dialogs.errorAnswer =
            endProgram ? DialogService::ErrorChoice::EndProgram : DialogService::ErrorChoice::GoOn;
        FormSetup setup;
        setup.profileFolder = [profile] { return profile; };
        TForm_Base form(dialogs, setup);
        QSignalSpy termination(&form, &TForm_Base::terminationRequested);

        const QStringList errors = dialogs.texts(RecordingDialogs::Kind::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(profile + "/" + fileInTheWay), qPrintable(errors[0]));
        QVERIFY2(errors[0].contains(QString::fromLocal8Bit(strerror(EEXIST))) ||
                     errors[0].contains(QString::fromLocal8Bit(strerror(ENOTDIR))),
                 qPrintable(errors[0]));
        QCOMPARE(form.DataDir, profile + expectDataDir);
        QCOMPARE(form.DataDirCreated, expectCreated);

        // The window still opens in step 1.
        form.show();
        QCOMPARE(form.Step, 1);
        QCOMPARE(form.size(), QSize(314, 149));
        QVERIFY(form.findChild<QGroupBox *>("GroupBox_Intro")->isVisible());
        QVERIFY(!form.findChild<QGroupBox *>("GroupBox_File")->isVisible());

        if (endProgram)
            QVERIFY(termination.wait(2000));
        else
            QTest::qWait(20);
        QCOMPARE(form.isTerminationRequested(), endProgram);
    }

    void readyClickTicksHidesAndEntersStepTwo()
    {
        Window w(m_profile->path());
        w.form->show();
        auto *box = w.get<QCheckBox>("CheckBox_Encrypted");
        bool fileBoxShownWhenTicked = true;
        connect(box, &QCheckBox::toggled, box,
                [&] { fileBoxShownWhenTicked = w.get("GroupBox_File")->isVisible(); });

        QTest::mouseClick(w.get<QPushButton>("Button_Ready"), Qt::LeftButton);

        QVERIFY(box->isChecked());
        QVERIFY(box->isHidden());
        QVERIFY(!fileBoxShownWhenTicked);
        QCOMPARE(w.form->Step, 2);
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_File"});
        QCOMPARE(w.get<QLabel>("Label_Message1")->text(), QString("Downloading file..."));
        QCOMPARE(w.get<QLabel>("Label_Comment2")->text(), QString("Download the file"));
    }

    void stepsShowOneBoxAfterAnother()
    {
        Window w(m_profile->path());
        w.form->show();
        QTest::mouseClick(w.get<QPushButton>("Button_Ready"), Qt::LeftButton);
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_File"});
        QCOMPARE(w.form->pendingWaitCount(), 0);

        w.form->Step = 3;
        w.form->GoToStep();
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_Connexion"});
        QVERIFY(w.get("SerialPortList")->isVisible());
        QVERIFY(w.get("Button_Connect")->isVisible());
        QCOMPARE(w.form->pendingWaitCount(), 1);

        // Leaving step 3 before its wait has fallen due drops that wait.
        w.form->Step = 4;
        w.form->GoToStep();
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_Update"});
        QVERIFY(w.get("ColorProgress_Update")->isVisible());
        QVERIFY(w.get("Button_UpdateDevice")->isHidden());
        QCOMPARE(w.form->pendingWaitCount(), 1);
        QTRY_COMPARE(w.form->pendingWaitCount(), 0);
        QCOMPARE(w.form->Step, 4);
    }

    void goToStepOutsideTwoToFourChangesNothing_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("1") << 1;
        QTest::newRow("0") << 0;
        QTest::newRow("5") << 5;
        QTest::newRow("-1") << -1;
    }
    void goToStepOutsideTwoToFourChangesNothing()
    {
        QFETCH(int, step);
        Window w(m_profile->path());
        w.form->show();
        const QString message1 = w.get<QLabel>("Label_Message1")->text();
        const QString comment2 = w.get<QLabel>("Label_Comment2")->text();
        w.form->Step = step;
        w.form->GoToStep();
        QCOMPARE(w.form->Step, step);
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_Intro"});
        QCOMPARE(w.get<QLabel>("Label_Message1")->text(), message1);
        QCOMPARE(w.get<QLabel>("Label_Comment2")->text(), comment2);
        QCOMPARE(w.form->pendingWaitCount(), 0);
    }

    void addLogLineAddsOneLineEach_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one") << QStringList{"> Loading file :  a.plv"};
        QTest::newRow("empty first") << QStringList{"", "> Add FF :  0"};
        QTest::newRow("empty between") << QStringList{"a", "", "b"};
        QTest::newRow("empty last") << QStringList{"a", ""};
        QTest::newRow("only empty") << QStringList{"", "", ""};
    }
    void addLogLineAddsOneLineEach()
    {
        QFETCH(QStringList, lines);
        Window w(m_profile->path());
        w.form->show();
        auto *memo = w.get<QPlainTextEdit>("Memo");
        for (const QString &line : lines)
            w.form->AddLogLine(line);
        QCOMPARE(memo->blockCount(), lines.size());
        QCOMPARE(memo->toPlainText(), lines.join('\n'));
        QCOMPARE(memo->textCursor().position(), memo->toPlainText().size());
        QVERIFY(!memo->textCursor().hasSelection());
        QVERIFY(!memo->isVisible());
    }

    void closingCancelsPendingWaits_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("3") << 3;
        QTest::newRow("4") << 4;
    }
    void closingCancelsPendingWaits()
    {
        QFETCH(int, step);
        Window w(m_profile->path());
        w.form->show();
        QSignalSpy termination(w.form.get(), &TForm_Base::terminationRequested);
        const QString comment3 = w.get<QLabel>("Label_Comment3")->text();
        const QString message = w.get<QLabel>("Label_Message")->text();
        w.form->Step = step;
        w.form->GoToStep();
        QCOMPARE(w.form->pendingWaitCount(), 1);

        w.form->close();
        QCOMPARE(w.form->pendingWaitCount(), 0);
        QCOMPARE(termination.size(), 1);
        QVERIFY(!w.form->Timer_Boot.isActive());
        QVERIFY(!w.form->Timer_Connexion.isActive());

        // Well past the waits: no handler of the step ran.
        QTest::qWait(100);
        QCOMPARE(w.get<QLabel>("Label_Comment3")->text(), comment3);
        QCOMPARE(w.get<QLabel>("Label_Message")->text(), message);
        QCOMPARE(termination.size(), 1);
    }

    void centredLabelStaysCentredOnNewText()
    {
        Window w(m_profile->path());
        w.form->show();
        auto *label = w.get<QLabel>("Label_Message1");
        // The stored layout centres the label at 136 + 33 / 2 in the client area of its box.
        const int centre = 2 * (clientArea(w.get("GroupBox_File")).left() + 136) + 33;
        // Set while its group box is hidden, then shown.
        label->setText("Data ready to update");
        w.get("GroupBox_Intro")->hide();
        w.get("GroupBox_File")->show();
        QTRY_VERIFY(label->width() > 33);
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
        Window w(m_profile->path());
        w.form->show();
        // Stored places are within the client area of the group box.
        QWidget *control = w.get(name);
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
        Window w(m_profile->path());
        w.form->show();
        QWidget *control = w.get(name);
        control->ensurePolished();
        QCOMPARE(control->font().pixelSize(), pixelSize);
        QCOMPARE(control->font().bold(), bold);
        QCOMPARE(QFontInfo(control->font()).family(), QString("Liberation Sans"));
        if (color.isValid())
            QCOMPARE(control->palette().color(control->foregroundRole()), color);
        if (qobject_cast<QPushButton *>(control))
            QCOMPARE(control->cursor().shape(), Qt::PointingHandCursor);
    }

    void timersAndOpenDialogAsStored()
    {
        Window w(m_profile->path());
        QCOMPARE(w.form->Timer_Boot.interval(), 500);
        QCOMPARE(w.form->Timer_Connexion.interval(), 500);
        QVERIFY(!w.form->Timer_Boot.isActive());
        QVERIFY(!w.form->Timer_Connexion.isActive());
        QCOMPARE(w.form->OpenDialog.filter, QString("Firmware hex|*.hex"));
        QCOMPARE(w.form->OpenDialog.defaultSuffix, QString("hex"));
    }

    void openDialogFilterForQt_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expect");
        QTest::newRow("hex") << "Firmware hex|*.hex"
                             << "Firmware hex (*.hex)";
        QTest::newRow("plv") << "Firmware plv|*.plv"
                             << "Firmware plv (*.plv)";
        QTest::newRow("two") << "Firmware plv|*.plv|All|*.*"
                             << "Firmware plv (*.plv);;All (*.*)";
        QTest::newRow("two patterns") << "Firmware|*.hex;*.plv"
                                      << "Firmware (*.hex *.plv)";
    }
    void openDialogFilterForQt()
    {
        QFETCH(QString, filter);
        QFETCH(QString, expect);
        OpenDialogSettings settings{filter, "hex"};
        QCOMPARE(settings.qtNameFilters(), expect);
    }

private:
    std::optional<QTemporaryDir> m_profile;
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
