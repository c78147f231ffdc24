// The real window offscreen under a dark desktop theme (a dark application palette, as GTK's
// Adwaita dark gives through the platform theme): in every step, every text the user sees stands
// out from what is painted behind it by at least 4.5 : 1, as on the light dialog face its colours
// were chosen for.
#include "app/clientarea.h"
#include "app/unit_maj.h"
#include "testwindow.h"
#include "widgets/colorprogress.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// The least contrast of a text that everyone can read.
constexpr double MinContrast = 4.5;
// Pixels this far inside a control's frame are its face.
constexpr int FrameWidth = 5;

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(QColor colour)
{
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The least contrast of `text` against the pixels of `image` in `area`, and the pixel it has.
struct Worst
{
    double contrast = 1e9;
    QColor behind;
};
Worst worstBehind(const QImage &image, const QRect &area, QColor text)
{
    Worst worst;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const double c = contrast(text, pixel);
            if (c < worst.contrast)
                worst = {c, pixel};
        }
    return worst;
}

// Whether the text's colour is painted in `area` (within anti-aliasing of the glyphs' stems).
bool painted(const QImage &image, const QRect &area, QColor text)
{
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (contrast(text, image.pixelColor(x, y)) < 1.5)
                return true;
    return false;
}

QImage pictureOf(QWidget *widget)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget->grab().toImage();
}

QColor textColour(const QWidget *control, QPalette::ColorRole role)
{
    return control->palette().color(QPalette::Active, role);
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Light texts on dark grey, as a dark desktop theme gives every program.
        QPalette dark(QColor(53, 53, 53));
        dark.setColor(QPalette::Base, QColor(42, 42, 42));
        dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
        QApplication::setPalette(dark);
    }

    void everyTextStandsOut_data()
    {
        QTest::addColumn<int>("step");
        for (int step = 1; step <= 4; ++step)
            QTest::addRow("step %d", step) << step;
    }
    void everyTextStandsOut()
    {
        QFETCH(int, step);
        QTemporaryDir profile;
        QVERIFY(profile.isValid());
        TestWindow w(TestWindow::handsOnSetup(profile.path()));
        TForm_Base &form = *w.form;
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // The step as the user meets it, with each of its controls shown and a text in each label.
        QGroupBox *box = w.showStepAlone(step);
        const auto show = [&](const char *name) { form.findChild<QWidget *>(name)->show(); };
        const auto say = [&](const char *name, const char *text) {
            form.findChild<QLabel *>(name)->setText(QString::fromLatin1(text));
        };
        switch (step) {
        case 2:
            form.findChild<QWidget *>("CheckBox_Encrypted")->hide();
            show("Button_LoadFile");
            show("Button_Download");
            say("Label_Message1", "Downloading file...");
            break;
        case 3:
            form.findChild<QComboBox *>("SerialPortList")->setEditText("/dev/ttyUSB0");
            say("Label_Comment3", "Open port error!");
            break;
        case 4: {
            show("Button_UpdateDevice");
            say("Label_Message", "Updating in progress...");
            auto *bar = form.findChild<TColorProgress *>("ColorProgress_Update");
            bar->setMaxValue(100);
            bar->setProgress(37);
            break;
        }
        default:
            break;
        }
        const QImage with = pictureOf(&form);
        int checked = 0;
        const auto verify = [&](const QString &what, QColor text, const QImage &behind,
                                const QRect &area, const QImage &shown, const QRect &textArea) {
            ++checked;
            const Worst worst = worstBehind(behind, area, text);
            qInfo("%s: %s on %s, %.2f : 1", qPrintable(what), qPrintable(text.name()),
                  qPrintable(worst.behind.name()), worst.contrast);
            QVERIFY2(worst.contrast >= MinContrast,
                     qPrintable(QStringLiteral("%1: %2 on %3, %4 : 1")
                                    .arg(what, text.name(), worst.behind.name())
                                    .arg(worst.contrast, 0, 'f', 2)));
            QVERIFY2(painted(shown, textArea, text),
                     qPrintable(what + ": its colour is not painted"));
        };

        // The box's caption, on the window behind the box.
        const QRect caption = groupBoxCaption(box).translated(box->pos());
        box->hide();
        const QImage noBox = pictureOf(&form);
        box->show();
        verify(box->title(), textColour(box, QPalette::WindowText), noBox, caption, with, caption);
        if (QTest::currentTestFailed())
            return;

        for (QWidget *control : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!control->isVisibleTo(&form))
                continue;
            const QRect place(control->mapTo(&form, QPoint(0, 0)), control->size());
            const QRect face = place.adjusted(FrameWidth, FrameWidth, -FrameWidth, -FrameWidth);
            if (auto *label = qobject_cast<QLabel *>(control)) {
                if (label->text().trimmed().isEmpty())
                    continue;
                label->hide();
                const QImage behind = pictureOf(&form);
                label->show();
                verify(label->objectName(), textColour(label, label->foregroundRole()), behind,
                       place, pictureOf(&form), place);
            } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
                const QString text = button->text();
                button->setText(QString());
                const QImage behind = pictureOf(&form);
                button->setText(text);
                verify(button->objectName(), textColour(button, QPalette::ButtonText), behind, face,
                       with, face);
            } else if (auto *list = qobject_cast<QComboBox *>(control)) {
                QLineEdit *edit = list->lineEdit();
                QVERIFY(edit);
                // Clear of the text cursor at its left end.
                const QRect field = QRect(edit->mapTo(&form, QPoint(0, 0)), edit->size())
                                        .adjusted(FrameWidth, 0, -FrameWidth, 0);
                const QString text = edit->text();
                edit->clear();
                const QImage behind = pictureOf(&form);
                edit->setText(text);
                verify(list->objectName(), textColour(edit, QPalette::Text), behind, field, with,
                       field);
            } else if (auto *bar = qobject_cast<TColorProgress *>(control)) {
                // The bar paints its own fill and ground behind its percentage.
                const QColor text = textColour(bar, QPalette::WindowText);
                for (const QColor &ground : {bar->foreColor(), bar->backColor()}) {
                    QImage plain(1, 1, QImage::Format_RGB32);
                    plain.fill(ground);
                    verify(bar->objectName(), text, plain, plain.rect(), with, face);
                }
            } else {
                QFAIL(qPrintable(control->objectName() + " shows a text this test does not know"));
            }
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(checked >= 3);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
