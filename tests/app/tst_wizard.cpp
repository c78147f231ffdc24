// The wizard's steps and pauses on a fake clock: which box each step shows, which work falls due
// when, and that no pause ends early or outlives the step it belongs to.
#include "app/wizard.h"

#include <QTest>

using namespace std::chrono_literals;
using Work = Wizard::Work;

Q_DECLARE_METATYPE(Wizard::Work)

class TestWizard : public QObject
{
    Q_OBJECT
private slots:
    void steps_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("shown");
        QTest::addColumn<Work>("now");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<Work>("due");
        QTest::newRow("2: download at once") << 2 << 2 << Work::Download << -1 << Work::None;
        QTest::newRow("3: connect after 1500 ms") << 3 << 3 << Work::None << 1500 << Work::Connect;
        QTest::newRow("4: update after 500 ms") << 4 << 4 << Work::None << 500 << Work::UpdateDevice;
        for (const int other : {1, 0, 5, -1})
            QTest::addRow("%d: nothing", other) << other << 0 << Work::None << -1 << Work::None;
    }
    void steps()
    {
        QFETCH(int, step);
        QFETCH(int, shown);
        QFETCH(Work, now);
        QFETCH(int, waitMs);
        QFETCH(Work, due);
        Wizard wizard;
        wizard.setStep(step);
        const Wizard::Transition transition = wizard.GoToStep(10000ms);
        QCOMPARE(transition.shown, shown);
        QCOMPARE(transition.now, now);
        QCOMPARE(wizard.Step(), step);
        if (waitMs < 0) {
            QVERIFY(!wizard.nextWake());
            return;
        }
        QCOMPARE(*wizard.nextWake(), 10000ms + std::chrono::milliseconds(waitMs));
        // One millisecond early is too early.
        QCOMPARE(wizard.takeDue(10000ms + std::chrono::milliseconds(waitMs - 1)), Work::None);
        QCOMPARE(wizard.takeDue(10000ms + std::chrono::milliseconds(waitMs)), due);
        QVERIFY(!wizard.nextWake());
        QCOMPARE(wizard.takeDue(100000ms), Work::None);
    }

    // Leaving a step, or closing the window, drops the step's pause.
    void leavingAStepDropsItsWait()
    {
        Wizard wizard;
        wizard.setStep(3);
        wizard.GoToStep(0ms);
        wizard.setStep(4);
        wizard.GoToStep(100ms);
        QCOMPARE(*wizard.nextWake(), 600ms);
        // Step 3's connect is gone: only step 4's work falls due.
        QCOMPARE(wizard.takeDue(2000ms), Work::UpdateDevice);
        QCOMPARE(wizard.takeDue(2000ms), Work::None);
        wizard.setStep(3);
        wizard.GoToStep(1000ms);
        wizard.cancelWaits();
        QVERIFY(!wizard.nextWake());
        QCOMPARE(wizard.takeDue(5000ms), Work::None);
    }
};

QTEST_APPLESS_MAIN(TestWizard)
#include "tst_wizard.moc"
