// The real window offscreen driven by the keyboard, as on Windows: the focus follows the visible
// step, so a stray key never presses a control the user cannot see and never sets the wizard
// back; Enter and the keypad's Enter press the focused button; Enter in the port box connects to
// the port typed or chosen and adds nothing to the list.
#include "app/unit_maj.h"
#include "profiletestcase.h"
#include "protocol/wire.h"
#include "sim/devicesimulator.h"
#include "sim/loopbackhttpserver.h"
#include "sim/ptypair.h"
#include "testfirmware.h"
#include "testwindow.h"
#include "widgets/serialportlist.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const QString FirmwarePath = "/uploads/181025/vostrel.plv";

// What a stray hand does: Space, Enter and the keypad's Enter on whatever holds the focus.
void pressStrayKeys(TForm_Base &window)
{
    const QList<QPair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_Space, {}}, {Qt::Key_Return, {}}, {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto &[key, modifiers] : keys) {
        QWidget *target = window.focusWidget() ? window.focusWidget() : &window;
        QTest::keyClick(target, key, modifiers);
    }
}

// The focus is on `name` (or inside it, as in the port box's line).
bool focusIn(const TestWindow &w, const QString &name)
{
    QWidget *focus = w.form->focusWidget();
    QWidget *control = w.get(name);
    return focus && (focus == control || control->isAncestorOf(focus));
}

} // namespace

Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class TestFormKeys : public ProfileTestCase
{
    Q_OBJECT

private slots:
    // Each step's box takes the focus to its first control, or holds it itself; controls that
    // go away give it up, controls that come take it.
    void focusFollowsTheVisibleStep()
    {
        vostrel::DeviceSimOptions options;
        options.cancelAtBlock = 2;
        vostrel::DeviceSimulator device(options);
        device.start();
        FormSetup setup = TestWindow::quickSetup(m_profile->path());
        setup.waits.beforeConnect = 1h;
        TestWindow w(setup);
        w.setPorts({device.portPath()});
        QVERIFY(focusIn(w, "Button_Ready"));

        QTest::keyClick(w.form->focusWidget(), Qt::Key_Space);
        QCOMPARE(w.form->step(), 2);
        // The download runs (nobody listens): nothing to press.
        QVERIFY(focusIn(w, "GroupBox_File"));
        QTRY_VERIFY(w.get("Button_LoadFile")->isVisible());
        QVERIFY(focusIn(w, "Button_LoadFile"));
        // "Download" again: both buttons are greyed while it runs.
        QTest::keyClick(w.form->focusWidget(), Qt::Key_Tab);
        QVERIFY(focusIn(w, "Button_Download"));
        QTest::keyClick(w.form->focusWidget(), Qt::Key_Space);
        QVERIFY(!w.get("Button_Download")->isEnabled());
        QCOMPARE(w.form->focusWidget(), w.get("GroupBox_File"));
        QTRY_VERIFY(w.get("Button_LoadFile")->isEnabled());
        QVERIFY(focusIn(w, "Button_LoadFile"));

        QVERIFY(w.loadFile(TestWindow::writeFirmware(m_profile->path(), 4 * 128, true)));
        QVERIFY(focusIn(w, "SerialPortList"));
        // "Auto" hides the port box and "Connect": the step's box holds the focus.
        w.form->RadioButton_AutoConnectClick();
        QCOMPARE(w.form->focusWidget(), w.get("GroupBox_Connexion"));
        w.form->RadioButton_ManualConnectClick();
        QVERIFY(focusIn(w, "SerialPortList"));

        w.click("Button_Connect");
        QTRY_COMPARE(w.form->step(), 4);
        QCOMPARE(w.form->focusWidget(), w.get("GroupBox_Update"));
        // The device cancels at block 2: "Update device" comes back and takes the focus.
        QTRY_VERIFY_WITH_TIMEOUT(w.get("Button_UpdateDevice")->isVisible(), 20000);
        QVERIFY(focusIn(w, "Button_UpdateDevice"));
        for (const char *hidden : {"Button_Ready", "Button_Connect", "Button_LoadFile"})
            QVERIFY(!w.get(hidden)->isVisible());
    }

    // Space, Enter and keypad Enter on the focus after every step change and status: the wizard
    // never goes back, starts no second download and leaves the failed step as it was.
    void strayKeysNeverSetTheWizardBack_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("open port error") << "open port error";
        QTest::newRow("slow download") << "slow download";
    }
    void strayKeysNeverSetTheWizardBack()
    {
        QFETCH(QString, stop);
        vostrel::LoopbackHttpServer server;
        if (stop == "slow download")
            server.trickle(FirmwarePath, 50);
        else
            server.serve(FirmwarePath, 200, TestWindow::firmwareFile(2 * 128, true));
        FormSetup setup = TestWindow::quickSetup(m_profile->path());
        setup.firmwareUrl = server.url(FirmwarePath);
        TestWindow w(setup);
        w.setPorts({m_profile->path() + "/ttyUSB9"}); // no such port
        const auto press = [&] {
            QTimer::singleShot(0, w.form.get(), [&] { pressStrayKeys(*w.form); });
        };
        QObject::connect(w.form.get(), &TForm_Base::stepEntered, w.form.get(), press);
        QObject::connect(w.form.get(), &TForm_Base::statusTextChanged, w.form.get(), press);

        // The mouse leaves the focus on "Ready to update !".
        w.click("Button_Ready");
        QTRY_VERIFY(w.steps.size() >= 2);
        if (stop == "slow download") {
            for (int k = 0; k < 10; ++k) {
                QTest::qWait(30);
                pressStrayKeys(*w.form);
            }
            QCOMPARE(w.steps, (QList<int>{1, 2}));
            QVERIFY(w.form->isDownloadRunning());
        } else {
            QTRY_COMPARE(w.text("Label_Comment3"), QString("Open port error!"));
            for (int k = 0; k < 10; ++k) {
                QTest::qWait(30);
                pressStrayKeys(*w.form);
            }
            QCOMPARE(w.steps, (QList<int>{1, 2, 3}));
            QCOMPARE(w.form->step(), 3);
        }
        QCOMPARE(server.requestCount(FirmwarePath), 1);
        QVERIFY(w.dialogs.texts(RecordingDialogs::Kind::Error).isEmpty());
    }

    void enterKeys_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Enter") << Qt::Key_Return << Qt::KeyboardModifiers();
        QTest::newRow("keypad Enter") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }

    void enterPressesTheFocusedButton_data() { enterKeys_data(); }
    void enterPressesTheFocusedButton()
    {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        TestWindow w(TestWindow::handsOnSetup(m_profile->path()));
        auto *ready = w.get<QPushButton>("Button_Ready");
        ready->setFocus();
        QTest::keyClick(ready, key, modifiers);
        QCOMPARE(w.form->step(), 2);
        QCOMPARE(w.visibleGroupBoxes(), QStringList{"GroupBox_File"});
    }

    void enterInThePortBoxConnects_data() { enterKeys_data(); }
    void enterInThePortBoxConnects()
    {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        vostrel::Pty device;
        TestWindow w(TestWindow::handsOnSetup(m_profile->path()));
        QVERIFY(w.loadFile(TestWindow::writeFirmware(m_profile->path(), 2 * 128, false)));
        auto *box = w.get<TSerialPortList>("SerialPortList");
        QVERIFY(box->isVisible());
        QCOMPARE(box->count(), 0);

        // The adapter's port, typed by hand.
        box->lineEdit()->clear();
        QTest::keyClicks(box->lineEdit(), device.slavePath());
        QTest::keyClick(box->lineEdit(), key, modifiers);

        QCOMPARE(w.text("Label_Comment3"), QString("Port opened"));
        QByteArray received;
        QTRY_VERIFY((received += device.readAvailable()).contains(vostrel::wire::Probe));
        QCOMPARE(box->count(), 0);
        QCOMPARE(box->Text(), device.slavePath());
    }
};

QTEST_MAIN(TestFormKeys)
#include "tst_form_keys.moc"
