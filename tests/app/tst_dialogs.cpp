// The window's real dialogs (message boxes, the error report, the close question, the "Load file"
// dialog) on a small screen at 200 %: each is titled with the program's name as the user knows
// it, and each fits the screen it opens on, its buttons included.
#include "app/qtdialogservice.h"
#include "app/unit_maj.h"
#include "net/networkmodule.h"
#include "profiletestcase.h"
#include "testwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const QString ProgramTitle = "Vostrel Firmware Updater";
// A netbook's screen, 1024 x 600, at 200 %: 512 x 300 for the program.
const QByteArray SmallScreen = R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1024,
                                    "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96}]})";
constexpr int DialogTimeoutMs = 5000;

// Calls `look` with the next modal dialog once it is shown, then closes it.
void whenDialogShows(std::function<void(QWidget *)> look)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, look] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        look(dialog);
        if (auto *box = qobject_cast<QDialog *>(dialog); box && box->isVisible())
            box->reject();
    });
    timer->start(10);
}

// Every button the user sees in `dialog` lies on the screen.
void verifyOnScreen(QWidget *dialog)
{
    const QRect screen = dialog->screen()->availableGeometry();
    QVERIFY2(screen.contains(dialog->frameGeometry()),
             qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 on a screen of %6x%7")
                            .arg(dialog->metaObject()->className())
                            .arg(dialog->frameGeometry().x())
                            .arg(dialog->frameGeometry().y())
                            .arg(dialog->frameGeometry().width())
                            .arg(dialog->frameGeometry().height())
                            .arg(screen.width())
                            .arg(screen.height())));
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
        QVERIFY2(screen.contains(place), qPrintable(button->text() + " is off the screen"));
    }
}

} // namespace

class TestDialogs : public ProfileTestCase
{
    Q_OBJECT

private slots:
    void init()
    {
        ProfileTestCase::init();
        m_window = std::make_unique<TForm_Base>(m_dialogs, vostrel::networkmodule::downloads(),
                                                TestWindow::quickSetup(m_profile->path()));
        m_window->centreOnScreen();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        m_window.reset();
        ProfileTestCase::cleanup();
    }

    void screenIsSmall()
    {
        QCOMPARE(m_window->screen()->availableGeometry().size(), QSize(512, 300));
    }

    // The failed download's message comes from the window itself.
    void messageOfTheWindow()
    {
        bool shown = false;
        whenDialogShows([&](QWidget *dialog) {
            shown = true;
            QVERIFY(qobject_cast<QMessageBox *>(dialog));
            QCOMPARE(dialog->windowTitle(), ProgramTitle);
            verifyOnScreen(dialog);
        });
        QTest::mouseClick(m_window->findChild<QWidget *>("Button_Ready"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shown, DialogTimeoutMs);
    }

    void eachKindOfBox_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("message") << "message";
        QTest::newRow("error report") << "error";
        QTest::newRow("question") << "question";
    }
    void eachKindOfBox()
    {
        QFETCH(QString, kind);
        bool shown = false;
        whenDialogShows([&](QWidget *dialog) {
            shown = true;
            QCOMPARE(dialog->windowTitle(), ProgramTitle);
            verifyOnScreen(dialog);
        });
        const QString text = "Update failed: the device did not answer.";
        if (kind == "message")
            m_dialogs.showMessage(m_window.get(), text, "the device cancelled the update");
        else if (kind == "error")
            m_dialogs.reportError(m_window.get(), text);
        else
            m_dialogs.askYesNo(m_window.get(), text);
        QVERIFY(shown);
    }

    // The close question goes when what it asked about is over, answered No.
    void questionClosesWhenAskedTo()
    {
        m_dialogs.closeQuestion(); // none is open: nothing happens
        bool closed = false;
        whenDialogShows([&](QWidget *dialog) {
            m_dialogs.closeQuestion();
            closed = !dialog->isVisible();
        });
        QVERIFY(!m_dialogs.askYesNo(m_window.get(), "Close anyway?"));
        QVERIFY(closed);
    }

    void loadFileDialogFitsTheScreen()
    {
        bool shown = false;
        whenDialogShows([&](QWidget *dialog) {
            shown = true;
            QVERIFY(qobject_cast<QFileDialog *>(dialog));
            verifyOnScreen(dialog);
        });
        m_window->Button_LoadFileClick();
        QVERIFY(shown);
        QCOMPARE(m_window->step(), 1);
    }

private:
    QtDialogService m_dialogs;
    std::unique_ptr<TForm_Base> m_window;
};

int main(int argc, char *argv[])
{
    // The offscreen platform with one small screen, as the person sees it at 200 %. The file is
    // named relative to the working folder: the platform's options are separated by colons, and
    // a Windows path has one.
    const QString previous = QDir::currentPath();
    QTemporaryDir folder;
    QFile file(folder.filePath("screen.json"));
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(SmallScreen) < 0 ||
        !QDir::setCurrent(folder.path()))
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    qputenv("QT_SCALE_FACTOR", "2");
    int status = 0;
    {
        QApplication app(argc, argv);
        TestDialogs test;
        status = QTest::qExec(&test, argc, argv);
    }
    // The folder goes only once no program is in it.
    QDir::setCurrent(previous);
    return status;
}

#include "tst_dialogs.moc"
