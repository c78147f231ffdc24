// The real window offscreen: in every wizard step, with every text its labels take, each control
// the user sees lies inside its group box's client area, clear of the box's caption and at its
// stored distance below it, and each label shows its text whole (the longest texts, which explain
// a retry, wrap within the box); the caption is found where its pixels are.
#include "app/unit_maj.h"
#include "testwindow.h"

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The box painted without its controls.
QImage paintedAlone(QGroupBox *box)
{
    QImage image(box->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    box->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

// Where the caption's pixels are: the rectangle of the pixels that change when the box is
// painted with its title and with blanks in its place (a box without a title draws its frame
// higher up, and the frame's shading would count as the caption's).
QRect paintedCaption(QGroupBox *box)
{
    const QImage with = paintedAlone(box);
    const QString title = box->title();
    box->setTitle(QString(title.size(), QLatin1Char(' ')));
    const QImage without = paintedAlone(box);
    box->setTitle(title);
    QRect found;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                found |= QRect(x, y, 1, 1);
    return found;
}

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
    row(4, "Label_Message", "Aborded!");
    row(4, "Label_Message", "Success !");
    // A retry explained while it happens, at the largest numbers an image of 1 MiB gives.
    row(4, "Label_Message", "no answer from the device, trying block 8192 again (10 of 10)");
    row(4, "Label_Message", "the device rejected block 8192, trying again (10 of 10)");
    row(4, "Label_Message", "no answer from the device, ending the transfer again (10 of 10)");
    row(4, "Label_Message", "the device rejected the end of the transfer, trying again (10 of 10)");
}

void TestLayout::controlsSitInTheClientArea()
{
    QFETCH(int, step);
    QFETCH(QString, label);
    QFETCH(QString, text);

    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    TestWindow w(TestWindow::handsOnSetup(profile.path()));
    TForm_Base &form = *w.form;
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The step's box alone, as the wizard shows it.
    QGroupBox *box = w.showStepAlone(step);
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
    const QRect caption = paintedCaption(box);
    // Text of about the box's font height, on the first line of the box.
    QVERIFY2(caption.height() >= box->fontMetrics().ascent() / 2 &&
                 caption.top() < box->height() / 4,
             qPrintable(QStringLiteral("caption at %1,%2 %3x%4")
                            .arg(caption.x())
                            .arg(caption.y())
                            .arg(caption.width())
                            .arg(caption.height())));
    int seen = 0;
    QList<QWidget *> placed;
    for (QWidget *control : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!control->isVisibleTo(box))
            continue;
        ++seen;
        // No two controls the user sees run into each other.
        for (const QWidget *other : std::as_const(placed))
            QVERIFY2(!control->geometry().intersects(other->geometry()),
                     qPrintable(control->objectName() + " runs into " + other->objectName()));
        placed << control;
        const QRect place = control->geometry();
        const QByteArray what =
            control->objectName().toLatin1() + " at " + QByteArray::number(place.x()) + "," +
            QByteArray::number(place.y()) + " " + QByteArray::number(place.width()) + "x" +
            QByteArray::number(place.height());
        QVERIFY2(!place.intersects(caption), what + " overlaps the caption");
        QVERIFY2(client.contains(place), what + " leaves the client area");
    }
    QCOMPARE(seen, step == 4 ? 2 : 3 + (step == 2)); // the controls the user sees in this step

    // The label's text, measured with its own font, fits the label whole.
    if (!label.isEmpty()) {
        auto *control = box->findChild<QLabel *>(label);
        const QRect inside = control->contentsRect();
        const int flags = int(control->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop |
                          (control->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needed =
            control->fontMetrics().boundingRect(QRect(0, 0, inside.width(), 1000), flags, text);
        QVERIFY2(needed.width() <= inside.width() && needed.height() <= inside.height(),
                 qPrintable(QStringLiteral("\"%1\" needs %2x%3, the label has %4x%5")
                                .arg(text)
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(inside.width())
                                .arg(inside.height())));
    }

    // Stored places count from below the caption: a control of the stored layout is at least its
    // stored distance below the caption's pixels.
    const struct
    {
        const char *name;
        int storedTop;
    } stored[] = {{"Label_VersionTitle", 8},
                  {"Label_Comment2", 8},
                  {"SerialPortList", 32},
                  {"Label_Message", 80}};
    const QWidget *control = box->findChild<QWidget *>(stored[step - 1].name);
    QVERIFY(control);
    QVERIFY2(control->y() > caption.bottom() + stored[step - 1].storedTop,
             qPrintable(QStringLiteral("%1 at %2, the caption ends at %3")
                            .arg(control->objectName())
                            .arg(control->y())
                            .arg(caption.bottom())));
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
