// The real window offscreen as assistive technology sees it, over Qt's accessibility interface:
// the window is a frame named by its caption, the transfer's bar a progress bar named by its step
// with its values and an event for each new one, and every new status text is announced with
// the text as the label's name and its reason as the description. Offscreen no screen reader's
// bridge runs, so Qt sends no events: the window's events are seen as they are handed to Qt.
#include "app/unit_maj.h"
#include "profiletestcase.h"
#include "sim/demofirmware.h"
#include "sim/devicesimulator.h"
#include "testwindow.h"
#include "widgets/accessibleevents.h"
#include "widgets/colorprogress.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QFile>
#include <QLabel>
#include <QTest>

using namespace vostrel;

namespace {

constexpr int EndTimeoutMs = 20000;

// The events the window hands to Qt's accessibility, as the interfaces say them at that moment.
struct Heard
{
    QStringList announced;    // "label: name" of each alert
    QList<int> progress;      // the bar's value of each value event
    QStringList descriptions; // of the announced labels
};

} // namespace

class TestAccessibility : public ProfileTestCase
{
    Q_OBJECT

private slots:
    void init()
    {
        ProfileTestCase::init();
        m_heard = {};
        AccessibleEvents::setObserver(
            [this](QAccessibleEvent &event) {
                QAccessibleInterface *iface = event.accessibleInterface();
                if (!iface)
                    return;
                if (event.type() == QAccessible::Alert) {
                    m_heard.announced
                        << event.object()->objectName() + ": " + iface->text(QAccessible::Name);
                    m_heard.descriptions << iface->text(QAccessible::Description);
                } else if (event.type() == QAccessible::ValueChanged) {
                    m_heard.progress
                        << static_cast<QAccessibleValueChangeEvent &>(event).value().toInt();
                }
            });
    }
    void cleanup()
    {
        AccessibleEvents::setObserver({});
        ProfileTestCase::cleanup();
    }

    void windowIsAFrame()
    {
        TestWindow w(TestWindow::quickSetup(m_profile->path()));
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(w.form.get());
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name),
                 QString("181108 Update Vostrel Firmware -Palvo "));
    }

    // A whole transfer: the bar is a progress bar named by its step; each acknowledged block is
    // a value event, up to the last one; a screen reader can read the values at any moment.
    void progressBarDuringTheTransfer()
    {
        DeviceSimOptions options;
        options.baud = 115200;
        DeviceSimulator device(options);
        device.start();
        TestWindow w(TestWindow::quickSetup(m_profile->path()));
        w.setPorts({device.portPath()});
        auto *bar = w.get<TColorProgress>("ColorProgress_Update");
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::ProgressBar);
        QCOMPARE(iface->text(QAccessible::Name), QString("4 - Device Firmware update"));
        QAccessibleValueInterface *value = iface->valueInterface();
        QVERIFY(value);

        const int blocks = 40;
        const QString path = m_profile->path() + "/image.hex";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(DemoFirmware::makeHex(blocks * 128, 7));
        file.close();
        // Looked at while the transfer runs, as a screen reader asks.
        QList<QVariantList> read;
        connect(w.form.get(), &TForm_Base::progressChanged, w.form.get(), [&](int done, int) {
            if (done == blocks * 37 / 100 + 1)
                read << QVariantList{value->minimumValue(), value->maximumValue(),
                                     value->currentValue(), iface->text(QAccessible::Value)};
        });
        QVERIFY(w.loadFile(path));
        QTRY_VERIFY_WITH_TIMEOUT(w.form->isTerminationRequested(), EndTimeoutMs);

        QCOMPARE(read.size(), 1);
        QCOMPARE(read[0][0].toInt(), 0);
        QCOMPARE(read[0][1].toInt(), blocks);
        QCOMPARE(read[0][2].toInt(), blocks * 37 / 100 + 1);
        QCOMPARE(read[0][3].toString(), QString("37%"));
        QCOMPARE(m_heard.progress.value(m_heard.progress.size() - 1), blocks);
        QVERIFY(std::is_sorted(m_heard.progress.begin(), m_heard.progress.end()));
        QVERIFY2(m_heard.progress.size() >= blocks,
                 qPrintable(QString::number(m_heard.progress.size())));
        QCOMPARE(value->currentValue().toInt(), blocks);
    }

    // Status texts that change without the focus on them are announced, the text as the label's
    // name, the reason as its description.
    void statusTextsAreAnnounced_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason"); // the start of the description
        QTest::newRow("open port error")
            << "no port"
            << "Label_Comment3: Open port error!"
            << "no FTDI adapter found: plug the device in and press Connect";
        QTest::newRow("aborted") << "silent bootloader"
                                 << "Label_Message: Aborded!"
                                 << "The device did not start its bootloader";
        QTest::newRow("update failed") << "cancel"
                                       << "Label_Message: Update failed !"
                                       << "the device cancelled the update";
        QTest::newRow("retry") << "lost ACK"
                               << "Label_Message: no answer from the device, trying block 2 "
                                  "again (2 of 10)"
                               << "";
    }
    void statusTextsAreAnnounced()
    {
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        DeviceSimOptions options;
        if (fault == "silent bootloader")
            options.startAfterWakeups = DeviceSimOptions::Never;
        else if (fault == "cancel")
            options.cancelAtBlock = 2;
        else if (fault == "lost ACK")
            options.loseAckBlock = 2;
        DeviceSimulator device(options);
        device.start();
        TestWindow w(TestWindow::quickSetup(m_profile->path()));
        w.setPorts(fault == "no port" ? QStringList() : QStringList{device.portPath()});
        const QString path = m_profile->path() + "/image.hex";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(DemoFirmware::makeHex(3 * 128, 3));
        file.close();
        QVERIFY(w.loadFile(path));

        QTRY_VERIFY_WITH_TIMEOUT(m_heard.announced.contains(status), EndTimeoutMs);
        const QString description = m_heard.descriptions.value(m_heard.announced.indexOf(status));
        QVERIFY2(reason.isEmpty() || description.startsWith(reason), qPrintable(description));
    }

private:
    Heard m_heard;
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
