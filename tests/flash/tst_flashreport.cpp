// What vostrel-flash prints: the terminal's lines are redrawn in place and only when something
// changed; plain lines report the progress in steps, not per block; the summary names every port.
#include "flash/flashreport.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace vostrel;

namespace {
constexpr char Erase[] = "\r\x1b[2K";

// The lines of a frame as the terminal shows them: without the cursor movements.
QList<QByteArray> frameLines(const QByteArray &frame)
{
    QList<QByteArray> lines;
    for (QByteArray line : frame.split('\n')) {
        const qsizetype erase = line.indexOf(Erase);
        if (erase < 0)
            continue;
        lines.append(line.mid(erase + qstrlen(Erase)));
    }
    return lines;
}

// The report on a terminal whose size the test changes between redraws.
struct Terminal
{
    explicit Terminal(QSize initial, const QStringList &ports) : size(initial)
    {
        out.open(QIODevice::WriteOnly);
        report = std::make_unique<FlashReport>(FlashReport::Mode::Terminal, out, initial);
        report->setTerminalSizeSource([this] { return size; });
        report->setPorts(ports);
    }
    // What the report wrote since the last call.
    QByteArray written()
    {
        const QByteArray all = out.data();
        const QByteArray fresh = all.mid(seen);
        seen = all.size();
        return fresh;
    }

    QSize size;
    QBuffer out;
    std::unique_ptr<FlashReport> report;
    qsizetype seen = 0;
};
} // namespace

class TestFlashReport : public QObject
{
    Q_OBJECT
private slots:
    void terminalRedrawsEveryLineInPlace();
    void linesFitTheWidth_data();
    void linesFitTheWidth();
    void followsSizeChanges();
    void fallsBackToPlainLinesWhenThePortsDoNotFit();
    void plainLinesReportProgressInSteps();
    void summaryNamesEveryPort();
    void retriesAreSaidAsTheyHappen();
    void stationLinesComeWithTheirAdapters();
    void jsonEventsCarryTheAdapter();
};

void TestFlashReport::terminalRedrawsEveryLineInPlace()
{
    Terminal terminal({60, 24}, {"/dev/ttyUSB0", "/dev/ttyUSB10"});
    const QByteArray first = terminal.written();
    QCOMPARE(first.count('\n'), 2);
    QVERIFY(!first.contains("\x1b[2A")); // nothing above to climb over yet

    // Events only mark the lines; the frame comes at the next redraw.
    terminal.report->opened(0);
    for (int done = 0; done <= 50; ++done)
        terminal.report->progress(1, done, 100);
    QCOMPARE(terminal.written(), QByteArray());
    terminal.report->flush();
    const QByteArray frame = terminal.written();
    QVERIFY2(frame.startsWith("\x1b[2A\x1b[J"), frame);
    // The bar gives way so that the whole state fits in 59 columns (the last one stays free).
    QCOMPARE(frameLines(frame),
             QList<QByteArray>({"/dev/ttyUSB0  [------]   0% port opened, probing the device",
                                "/dev/ttyUSB10 [#######-------]  50% sending block 51 of 100"}));
    terminal.report->flush();
    QCOMPARE(terminal.written(), QByteArray()); // nothing changed: no frame
}

void TestFlashReport::linesFitTheWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("bar");         // its width; 0: no bar
    QTest::addColumn<bool>("wholeState"); // the state and its reason are all there
    QTest::newRow("wide") << 100 << 24 << true;
    QTest::newRow("the bar shrinks") << 70 << 14 << true;
    QTest::newRow("no room for a bar") << 56 << 0 << true;
    QTest::newRow("too narrow even without a bar") << 40 << 0 << false;
}

void TestFlashReport::linesFitTheWidth()
{
    QFETCH(int, columns);
    QFETCH(int, bar);
    QFETCH(bool, wholeState);
    Terminal terminal({columns, 24}, {"/dev/ttyUSB0", "/dev/ttyUSB10"});
    terminal.written(); // the first frame
    terminal.report->progress(0, 12, 100);
    terminal.report->failed(0, "the device did not answer", 3.2);
    terminal.report->flush();
    const QByteArray line = frameLines(terminal.written()).first();
    QVERIFY2(line.size() <= columns - 1, line);
    QVERIFY2(line.contains(" 12%"), line);
    const QRegularExpressionMatch match =
        QRegularExpression("\\[([#-]*)\\]").match(QString::fromLatin1(line));
    QCOMPARE(match.hasMatch() ? match.captured(1).size() : 0, bar);
    QCOMPARE(line.endsWith("FAILED: the device did not answer"), wholeState);
}

void TestFlashReport::followsSizeChanges()
{
    Terminal terminal({80, 24}, {"/dev/ttyUSB0", "/dev/ttyUSB10"});
    terminal.written(); // the first frame
    terminal.report->progress(0, 12, 100);
    terminal.report->progress(1, 12, 100);
    terminal.report->flush();
    const QList<QByteArray> wide = frameLines(terminal.written());
    QCOMPARE(wide.first().size(), 69); // "/dev/ttyUSB0  [###---...]  12% sending block 13 of 100"

    // Narrower: the terminal re-wrapped each 69-column line into two rows of 45, so the redraw
    // climbs four rows and erases them; no line of the new frame wraps.
    terminal.size = {45, 24};
    terminal.report->flush();
    const QByteArray narrow = terminal.written();
    QVERIFY2(narrow.startsWith("\x1b[4A\x1b[J"), narrow);
    for (const QByteArray &line : frameLines(narrow))
        QVERIFY2(line.size() <= 44 && line.endsWith("sending block 13 of 100"), line);

    // Wider again: two rows to climb, and the bar has its whole width back.
    terminal.size = {100, 24};
    terminal.report->flush();
    const QByteArray widened = terminal.written();
    QVERIFY2(widened.startsWith("\x1b[2A\x1b[J"), widened);
    QCOMPARE(frameLines(widened), wide);
}

void TestFlashReport::fallsBackToPlainLinesWhenThePortsDoNotFit()
{
    const QStringList ports{"A", "B", "C", "D", "E"};
    // Five ports on four rows: a frame would scroll and pile copies into the scrollback.
    Terminal terminal({80, 4}, ports);
    QCOMPARE(terminal.written(), QByteArray());
    terminal.report->opened(2);
    for (int done = 0; done <= 20; ++done)
        terminal.report->progress(4, done, 100);
    terminal.report->flush();
    QCOMPARE(terminal.written(), QByteArray("C: port opened, probing the device\n"
                                            "E: 0 % (0 of 100 blocks)\n"
                                            "E: 10 % (10 of 100 blocks)\n"
                                            "E: 20 % (20 of 100 blocks)\n"));

    // Tall enough: a frame below the plain lines, climbing over nothing.
    terminal.size = {80, 10};
    terminal.report->flush();
    const QByteArray frame = terminal.written();
    QVERIFY2(!frame.contains("A\x1b[J"), frame);
    QCOMPARE(frameLines(frame).size(), 5);

    // Short again: where every port stands, as plain lines.
    terminal.size = {80, 5};
    terminal.report->flush();
    QCOMPARE(terminal.written(), QByteArray("A: waiting\nB: waiting\n"
                                            "C: port opened, probing the device\nD: waiting\n"
                                            "E: sending block 21 of 100\n"));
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

// A block sent again is one JSON event with its block, try and cause, a plain line, and the
// state of the port's terminal line until the next block goes through.
void TestFlashReport::retriesAreSaidAsTheyHappen()
{
    const QString text =
        QStringLiteral("no answer from the device, trying block 120 again (2 of 10)");
    QBuffer json;
    json.open(QIODevice::WriteOnly);
    FlashReport jsonReport(FlashReport::Mode::Json, json);
    jsonReport.setPorts({"A"});
    jsonReport.retry(0, text, 120, 2, 10, false);
    const QJsonObject object = QJsonDocument::fromJson(json.data().trimmed()).object();
    QCOMPARE(object.value("port").toString(), QString("A"));
    QCOMPARE(object.value("event").toString(), QString("retry"));
    QCOMPARE(object.value("block").toInt(), 120);
    QCOMPARE(object.value("try").toInt(), 2);
    QCOMPARE(object.value("of").toInt(), 10);
    QCOMPARE(object.value("cause").toString(), QString("no-answer"));

    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    FlashReport plainReport(FlashReport::Mode::Plain, plain);
    plainReport.setPorts({"A"});
    plainReport.retry(0, text, 120, 2, 10, false);
    QCOMPARE(plain.data(), "A: " + text.toUtf8() + '\n');

    QBuffer terminal;
    terminal.open(QIODevice::WriteOnly);
    FlashReport terminalReport(FlashReport::Mode::Terminal, terminal, QSize(120, 24));
    terminalReport.setPorts({"A"});
    terminalReport.progress(0, 119, 200);
    terminalReport.retry(0, text, 120, 2, 10, false);
    terminalReport.flush();
    QVERIFY2(terminal.data().endsWith(text.toUtf8() + '\n'), terminal.data());
}

void TestFlashReport::stationLinesComeWithTheirAdapters()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Terminal, out, QSize(100, 0));
    report.setCounts(0, 0);
    report.flush();
    QCOMPARE(out.data(), QByteArray("\r\x1b[2KUpdated: 0   Failed: 0\n"));

    // Adapters come one by one; each frame climbs over the whole last one.
    const int first = report.addPort("/dev/ttyUSB0");
    report.attached(first, "A6008isP", "1-1.4");
    report.flush();
    const int second = report.addPort("/dev/ttyUSB1");
    report.attached(second, "FT1", "1-1.5");
    report.done(first, 4.31);
    report.setCounts(1, 0);
    const qsizetype before = out.data().size();
    report.flush();
    const QByteArray frame = out.data().mid(before);
    // The count and one port were drawn.
    QVERIFY2(frame.startsWith("\x1b[2A\x1b[J"), frame);
    const QList<QByteArray> lines = frame.mid(7).split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("\r\x1b[2KUpdated: 1   Failed: 0"));
    QCOMPARE(lines[1], QByteArray("\r\x1b[2K/dev/ttyUSB0 A6008isP [------------------------]   0% "
                                  "updated in 4.3 s - unplug"));
    QVERIFY2(lines[2].contains("/dev/ttyUSB1 FT1      [---"), lines[2]);
    QVERIFY2(lines[2].endsWith("adapter plugged in, serial FT1, USB 1-1.5"), lines[2]);

    report.detached(first);
    report.flush();
    QVERIFY2(out.data().endsWith("waiting for the device\n\r\x1b[2K" + QByteArray(lines[2]).mid(5) +
                                 '\n'),
             out.data());
}

void TestFlashReport::jsonEventsCarryTheAdapter()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Json, out);
    const int line = report.addPort("COM5");
    report.attached(line, "A6008isP", "Port_#0004.Hub_#0003");
    report.failed(line, "the device was disconnected", 1.5);
    report.detached(line);
    FlashResult result{"COM5", FlashResult::Outcome::Failed, "the device was disconnected", 1.5};
    result.serial = "A6008isP";
    result.location = "Port_#0004.Hub_#0003";
    report.summary({result}, true);
    const QList<QByteArray> lines = out.data().trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    const QStringList events{"attached", "failed", "detached"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(o.value("event").toString(), events[i]);
        QCOMPARE(o.value("port").toString(), QString("COM5"));
        QCOMPARE(o.value("serial").toString(), QString("A6008isP"));
        QCOMPARE(o.value("location").toString(), QString("Port_#0004.Hub_#0003"));
    }
    const QJsonObject summary =
        QJsonDocument::fromJson(lines[3]).object().value("ports").toArray().first().toObject();
    QCOMPARE(summary.value("serial").toString(), QString("A6008isP"));
    QCOMPARE(summary.value("location").toString(), QString("Port_#0004.Hub_#0003"));
}

QTEST_GUILESS_MAIN(TestFlashReport)
#include "tst_flashreport.moc"
