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
        // The moment the step is entered, in microseconds.
        QTest::addColumn<qint64>("startUs");
        const qint64 start = 10000000;
        QTest::newRow("2: download at once")
            << 2 << 2 << Work::Download << -1 << Work::None << start;
        QTest::newRow("3: connect after 1500 ms")
            << 3 << 3 << Work::None << 1500 << Work::Connect << start;
        QTest::newRow("4: update after 500 ms")
            << 4 << 4 << Work::None << 500 << Work::UpdateDevice << start;
        // The clock's fraction of a millisecond counts: the pause is whole from the very moment.
        QTest::newRow("3: entered 0.6 ms into a millisecond")
            << 3 << 3 << Work::None << 1500 << Work::Connect << start + 600;
        for (const int other : {1, 0, 5, -1})
            QTest::addRow("%d: nothing", other)
                << other << 0 << Work::None << -1 << Work::None << start;
    }
    void steps()
    {
        QFETCH(int, step);
        QFETCH(int, shown);
        QFETCH(Work, now);
        QFETCH(int, waitMs);
        QFETCH(Work, due);
        QFETCH(qint64, startUs);
        const auto begin =
            std::chrono::duration_cast<Wizard::Time>(std::chrono::microseconds(startUs));
        Wizard wizard;
        wizard.setStep(step);
        const Wizard::Transition transition = wizard.GoToStep(begin);
        QCOMPARE(transition.shown, shown);
        QCOMPARE(transition.now, now);
        QCOMPARE(wizard.Step(), step);
        if (waitMs < 0) {
            QVERIFY(!wizard.nextWake());
            return;
        }
        const Wizard::Time end = begin + std::chrono::milliseconds(waitMs);
        QCOMPARE(*wizard.nextWake(), end);
        // A microsecond early is too early.
        QCOMPARE(wizard.takeDue(end - 1us), Work::None);
        QCOMPARE(wizard.takeDue(end), due);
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

    // A click on "Connect" during step 3's pause: the wizard's own connect stands down; other
    // work keeps its pause.
    void connectByHandStandsTheWizardDown()
    {
        Wizard wizard;
        wizard.setStep(3);
        wizard.GoToStep(0ms);
        wizard.doneByUser(Work::UpdateDevice);
        QCOMPARE(*wizard.nextWake(), 1500ms);
        wizard.doneByUser(Work::Connect);
        QVERIFY(!wizard.nextWake());
        QCOMPARE(wizard.takeDue(2000ms), Work::None);
    }
};

QTEST_APPLESS_MAIN(TestWizard)
#include "tst_wizard.moc"
