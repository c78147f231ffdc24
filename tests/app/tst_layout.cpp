// The real window offscreen: in every wizard step, with every text its labels take, each control
// the user sees lies inside its group box's client area and clear of the box's caption.
#include "app/clientarea.h"
#include "app/unit_maj.h"
#include "recordingdialogs.h"

#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QStringList GroupBoxes = {"GroupBox_Intro", "GroupBox_File", "GroupBox_Connexion",
                                "GroupBox_Update"};

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT
private slots:
    void controlsSitInTheClientArea_data();
    void controlsSitInTheClientArea();
};

void TestLayout::controlsSitInTheClientArea_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("label"); // a label of the step's box, or empty
    QTest::addColumn<QString>("text");  // ... and a text it takes
    const auto row = [](int step, const char *label, const char *text) {
        QTest::addRow("step %d, %s \"%s\"", step, label, text)
            << step << QString(label) << QString(text);
    };
    row(1, "", "");
    row(2, "Label_Comment2", "Download the file");
    row(2, "Label_Comment2", "Load or download file");
    row(2, "Label_Message1", "Downloading file...");
    row(2, "Label_Message1", "Data ready to update");
    row(3, "Label_Comment3", "Port opened");
    row(3, "Label_Comment3", "Open port error!");
    row(3, "Label_Comment3", "Device connected !");
    row(4, "Label_Message", "Waiting  bootloader...");
    row(4, "Label_Message", "Updating in progress...");
    row(4, "Label_Message", "Update completed !");
    row(4, "Label_Message", "Update failed !");
}

void TestLayout::controlsSitInTheClientArea()
{
    QFETCH(int, step);
    QFETCH(QString, label);
    QFETCH(QString, text);

    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    RecordingDialogs dialogs;
    FormSetup setup;
    setup.profileFolder = [&profile] { return profile.path(); };
    setup.waits = {1h, 1h, 1h}; // nothing of the wizard runs on its own
    TForm_Base form(dialogs, setup);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The step's box alone, as the wizard shows it.
    QGroupBox *box = nullptr;
    for (int i = 0; i < GroupBoxes.size(); ++i) {
        auto *each = form.findChild<QGroupBox *>(GroupBoxes[i]);
        QVERIFY(each);
        each->setVisible(i + 1 == step);
        if (i + 1 == step)
            box = each;
    }
    if (step == 2) {
        // "Ready to update !" hides the check box; a failed download offers both buttons.
        form.findChild<QWidget *>("CheckBox_Encrypted")->hide();
        for (const char *name : {"Button_LoadFile", "Button_Download"})
            form.findChild<QWidget *>(name)->show();
    }
    if (!label.isEmpty()) {
        auto *control = box->findChild<QLabel *>(label);
        QVERIFY(control);
        control->setText(text);
    }
    QTest::qWait(0); // the centred labels follow their new text
    QCoreApplication::processEvents();

    const QRect client = box->contentsRect();
    const QRect caption = groupBoxCaption(box);
    QVERIFY(!caption.isEmpty());
    int seen = 0;
    for (QWidget *control : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!control->isVisibleTo(box))
            continue;
        ++seen;
        const QRect place = control->geometry();
        const QByteArray what =
            control->objectName().toLatin1() + " at " + QByteArray::number(place.x()) + "," +
            QByteArray::number(place.y()) + " " + QByteArray::number(place.width()) + "x" +
            QByteArray::number(place.height());
        QVERIFY2(!place.intersects(caption), what + " overlaps the caption");
        QVERIFY2(client.contains(place), what + " leaves the client area");
    }
    QCOMPARE(seen, step == 4 ? 2 : 3 + (step == 2)); // the controls the user sees in this step
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
