// The real window offscreen driven by the keyboard, as on Windows: Enter and the keypad's Enter
// press the focused button, Enter in the port box connects to the port typed or chosen and adds
// nothing to the list.
#include "app/unit_maj.h"
#include "profiletestcase.h"
#include "protocol/wire.h"
#include "ptypair.h"
#include "testfirmware.h"
#include "testwindow.h"
#include "widgets/serialportlist.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A plain firmware file of `blocks` blocks in `folder`.
QString writeHex(const QString &folder, int blocks)
{
    const QString path = folder + QStringLiteral("/image.hex");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(vostrel::testfirmware::randomHexFile(blocks * 128, quint32(blocks))) < 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The window with nothing of the wizard running on its own: the keys alone move it.
FormSetup handsOnSetup(const QString &profile)
{
    FormSetup setup = TestWindow::quickSetup(profile);
    setup.waits = {1h, 1h, 1h};
    return setup;
}

} // namespace

Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class TestFormKeys : public ProfileTestCase
{
    Q_OBJECT

private slots:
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
        TestWindow w(handsOnSetup(m_profile->path()));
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
        TestWindow w(handsOnSetup(m_profile->path()));
        QVERIFY(w.loadFile(writeHex(m_profile->path(), 2)));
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
