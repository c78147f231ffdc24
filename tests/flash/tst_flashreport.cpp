// What vostrel-flash prints: the terminal's lines are redrawn in place and only when something
// changed; plain lines report the progress in steps, not per block; the summary names every port.
#include "flash/flashreport.h"

#include <QBuffer>
#include <QTest>

using namespace vostrel;

class TestFlashReport : public QObject
{
    Q_OBJECT
private slots:
    void terminalRedrawsEveryLineInPlace();
    void plainLinesReportProgressInSteps();
    void summaryNamesEveryPort();
};

void TestFlashReport::terminalRedrawsEveryLineInPlace()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Terminal, out, 60);
    report.setPorts({"/dev/ttyUSB0", "/dev/ttyUSB10"});
    const QByteArray first = out.data();
    QCOMPARE(first.count('\n'), 2);
    QVERIFY(!first.contains("\x1b[2A")); // nothing above to climb over yet

    // Events only mark the lines; the frame comes at the next redraw.
    report.opened(0);
    for (int done = 0; done <= 50; ++done)
        report.progress(1, done, 100);
    QCOMPARE(out.data(), first);
    report.flush();
    const QByteArray frame = out.data().mid(first.size());
    QVERIFY2(frame.startsWith("\x1b[2A"), frame);
    const QList<QByteArray> lines = frame.mid(4).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].contains("/dev/ttyUSB0  [------------------------]   0% port opened"),
             lines[0]);
    QVERIFY2(lines[1].contains("/dev/ttyUSB10 [############------------]  50% sending"), lines[1]);
    // Cut to the terminal, so that no line wraps and the next redraw climbs the right number.
    const qsizetype erase = qstrlen("\r\x1b[2K");
    QCOMPARE(lines[0].size() - erase, 59);
    QCOMPARE(lines[1].size() - erase, 59);
    report.flush();
    QCOMPARE(out.data().size(), first.size() + frame.size()); // nothing changed: no frame
}

void TestFlashReport::plainLinesReportProgressInSteps()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Plain, out);
    report.setPorts({"A"});
    for (int done = 0; done <= 384; ++done)
        report.progress(0, done, 384);
    const QList<QByteArray> lines = out.data().trimmed().split('\n');
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines.first(), QByteArray("A: 0 % (0 of 384 blocks)"));
    QCOMPARE(lines[4], QByteArray("A: 40 % (154 of 384 blocks)"));
    QCOMPARE(lines.last(), QByteArray("A: 100 % (384 of 384 blocks)"));
}

void TestFlashReport::summaryNamesEveryPort()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Plain, out);
    report.summary({{"/dev/ttyUSB0", FlashResult::Outcome::Updated, {}, 5.31},
                    {"COM12", FlashResult::Outcome::Incomplete, "the update was interrupted", 2.0}},
                   true);
    const QList<QByteArray> lines = out.data().trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("Summary: 1 of 2 updated, interrupted"));
    QCOMPARE(lines[1], QByteArray("PORT          RESULT      TIME   REASON"));
    QCOMPARE(lines[2], QByteArray("/dev/ttyUSB0  updated     5.3 s"));
    QCOMPARE(lines[3], QByteArray("COM12         incomplete  2.0 s  the update was interrupted"));
}

QTEST_GUILESS_MAIN(TestFlashReport)
#include "tst_flashreport.moc"
