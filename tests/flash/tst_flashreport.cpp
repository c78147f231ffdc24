// What vostrel-flash prints: the terminal's lines are redrawn in place and only when something
// changed; plain lines report the progress in steps, not per block; the summary names every port.
#include "flash/columnfit.h"
#include "flash/flashreport.h"
#include "flash/terminaloutput.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace vostrel;

namespace {
constexpr char Erase[] = "\r\x1b[2K";
// The room the report keeps for the states of an update that runs: its longest, "the bootloader
// asked for the firmware".
constexpr int StateWidth = 37;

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
    void everyLineHasOneLayout_data();
    void everyLineHasOneLayout();
    void layoutStaysWhileStatesChange_data();
    void layoutStaysWhileStatesChange();
    void followsSizeChanges();
    void fallsBackToPlainLinesWhenThePortsDoNotFit();
    void plainLinesReportProgressInSteps();
    void progressIsToldOncePerStepForEachDevice_data();
    void progressIsToldOncePerStepForEachDevice();
    void summaryNamesEveryPort();
    void summaryFitsTheTerminal_data();
    void summaryFitsTheTerminal();
    void retriesAreSaidAsTheyHappen();
    void stationLinesComeWithTheirAdapters();
    void jsonEventsCarryTheAdapter();
    void stationCountsAndStartAreSaid();
    void failedSocketKeepsItsResultUntilTheNextDevice();
    void downloadIsShownAsItGoes_data();
    void downloadIsShownAsItGoes();
    void errorsAreJsonEventsToo();
};

void TestFlashReport::terminalRedrawsEveryLineInPlace()
{
    Terminal terminal({80, 24}, {"/dev/ttyUSB0", "/dev/ttyUSB10"});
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
    // One bar width for every line, as wide as the states of a running update let it be in 79
    // columns (the last one stays free).
    QCOMPARE(frameLines(frame),
             QList<QByteArray>(
                 {"/dev/ttyUSB0  [--------------------]   0% port opened, probing the device",
                  "/dev/ttyUSB10 [##########----------]  50% sending block 51 of 100"}));
    terminal.report->flush();
    QCOMPARE(terminal.written(), QByteArray()); // nothing changed: no frame
}

// Every line has one layout, for the terminal's width: the port (shortened from the left when it
// must), one bar width for all, the percentage in one column, the state whole; the bar goes
// first, then the ports' width, so that the states of an update that runs keep their room, and a
// state too long for its row continues on the next, under itself where there is room for it.
void TestFlashReport::everyLineHasOneLayout_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("bar");  // the bar's width on every line; 0: none
    QTest::addColumn<int>("port"); // the ports' column
    QTest::newRow("120 columns: the whole bar") << 120 << 24 << 35;
    QTest::newRow("80 columns: no bar") << 80 << 0 << 35;
    QTest::newRow("60 columns: the ports' column shrinks") << 60 << 0 << 16;
    QTest::newRow("40 columns: the ports at their shortest") << 40 << 0 << 8;
}

void TestFlashReport::everyLineHasOneLayout()
{
    QFETCH(int, columns);
    QFETCH(int, bar);
    QFETCH(int, port);
    ReportModel model;
    const QString reason = QString::fromLatin1(
        "interrupted; the device waits in its bootloader: run vostrel-flash again to finish the "
        "update");
    model.lines = {
        {"/dev/pts/0", "sending block 165 of 384", 164, 384},
        {"/dev/ttyUSB1", "FAILED: the device was disconnected", 38, 384, ReportEvent::Failed},
        {"/dev/serial/by-id/usb-FTDI_A6008isP", "INCOMPLETE: " + reason, 200, 384,
         ReportEvent::Incomplete},
        {"/dev/ttyUSB3", "the bootloader asked for the firmware", 0, 0},
    };
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TerminalOutput terminal(model, out, QSize(columns, 0), StateWidth);
    const QList<QStringList> lines = terminal.lineRows();
    QCOMPARE(lines.size(), model.lines.size());
    qsizetype percentColumn = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList &rows = lines[i];
        const QString first = rows.first();
        for (const QString &row : rows)
            QVERIFY2(row.size() <= columns - 1, qPrintable(row));
        // The port, shortened from the left to the column's width.
        const QString name = model.lines[i].port;
        QCOMPARE(first.left(port).trimmed(),
                 name.size() <= port ? name : "..." + name.right(port - 3));
        // One bar width and one percentage column for every line.
        const QRegularExpressionMatch match =
            QRegularExpression("^.{" + QString::number(port) + "} \\[([#-]*)\\] ").match(first);
        QCOMPARE(match.hasMatch() ? match.captured(1).size() : 0, bar);
        const QRegularExpressionMatch percent = QRegularExpression(" +\\d+% ").match(first);
        QVERIFY(percent.hasMatch());
        if (percentColumn < 0)
            percentColumn = percent.capturedEnd();
        QCOMPARE(percent.capturedEnd(), percentColumn);
        // The state is all there, its words whole: on its row and, when too long, on the rows
        // below, under itself where it has the room.
        QString state = first.mid(percentColumn);
        for (qsizetype r = 1; r < rows.size(); ++r) {
            if (columns - 1 - percentColumn >= ColumnFit::MinContinuationWidth)
                QCOMPARE(rows[r].left(percentColumn), QString(percentColumn, ' '));
            state += ' ' + rows[r].trimmed();
        }
        QCOMPARE(state, model.lines[i].state);
    }
    // The states of an update that runs fit on their row; what is longer continues.
    const int stateRoom = columns - 1 - int(percentColumn);
    QVERIFY(stateRoom >= StateWidth || columns < 60);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i].size() > 1, model.lines[i].state.size() > stateRoom);
}

// The layout is the terminal's: whatever the lines say, as a run goes from the probe through
// retries to failures with long reasons, every frame has the same columns and stays a frame.
void TestFlashReport::layoutStaysWhileStatesChange_data()
{
    QTest::addColumn<int>("columns");
    for (const int columns : {40, 60, 80, 120})
        QTest::addRow("%d columns", columns) << columns;
}

void TestFlashReport::layoutStaysWhileStatesChange()
{
    QFETCH(int, columns);
    const QStringList ports{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"};
    Terminal terminal({columns, 24}, ports);
    terminal.written();
    const QString retry = "no answer from the device, trying block 120 again (2 of 10)";
    const QString reason =
        "interrupted; the device waits in its bootloader: run vostrel-flash again to finish the "
        "update";
    QList<std::function<void()>> steps{
        [&] { terminal.report->opened(0); },
        [&] { terminal.report->progress(1, 119, 384); },
        [&] { terminal.report->retry(1, retry, 120, 2, 10, false); },
        [&] { terminal.report->retry(2, retry, 120, 2, 10, false); },
        [&] {
            terminal.report->ended(
                2, {ports[2], UpdateOutcome::Failed, "the device was disconnected", 3.5});
        },
        [&] {
            terminal.report->ended(3, {ports[3], UpdateOutcome::Incomplete, reason, 1.5});
        },
        [&] { terminal.report->progress(1, 300, 384); },
    };
    qsizetype stateColumn = -1;
    for (const auto &step : steps) {
        step();
        terminal.report->flush();
        const QByteArray frame = terminal.written();
        QVERIFY2(frame.startsWith("\x1b["), frame); // a frame that climbs, no plain line
        const QList<QByteArray> rows = frameLines(frame);
        // Each port's first row (the others continue a state under it): the state starts in one
        // column on every line of every frame.
        QList<QByteArray> firstRows;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(firstRows),
                     [](const QByteArray &r) { return !r.startsWith(' '); });
        QCOMPARE(firstRows.size(), ports.size());
        for (const QByteArray &first : std::as_const(firstRows)) {
            const qsizetype column = first.indexOf("% ") + 2;
            if (stateColumn < 0)
                stateColumn = column;
            QCOMPARE(column, stateColumn);
        }
        for (const QByteArray &row : rows)
            QVERIFY2(row.size() <= columns - 1, row);
    }
}

void TestFlashReport::followsSizeChanges()
{
    Terminal terminal({100, 24}, {"/dev/ttyUSB0", "/dev/ttyUSB10"});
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

// A station's line: a device that fails early, then the next one on the same adapter, whose own
// start is told again although the line has told that step already.
void TestFlashReport::progressIsToldOncePerStepForEachDevice_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("marker"); // what only a progress line holds
    QTest::addColumn<int>("lines");         // progress lines told for both devices
    QTest::newRow("plain, a line each tenth")
        << int(FlashReport::Mode::Plain) << QByteArray(" blocks)") << 1 + 11;
    QTest::newRow("json, an object each percent")
        << int(FlashReport::Mode::Json) << QByteArray("\"event\":\"progress\"") << 1 + 101;
}

void TestFlashReport::progressIsToldOncePerStepForEachDevice()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, marker);
    QFETCH(int, lines);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode(mode), out);
    const int line = report.addPort("/dev/ttyUSB0");
    report.attached(line, "A6008isP", "1-1.1");
    for (int done = 0; done <= 3; ++done)
        report.progress(line, done, 384);
    report.ended(line, {"/dev/ttyUSB0", UpdateOutcome::Failed, "the device was disconnected", 1.5});
    report.attached(line, "A6008isQ", "1-1.1");
    for (int done = 0; done <= 384; ++done)
        report.progress(line, done, 384);
    const QList<QByteArray> written = out.data().split('\n');
    QCOMPARE(std::count_if(written.begin(), written.end(),
                           [&](const QByteArray &l) { return l.contains(marker); }),
             qsizetype(lines));
}

void TestFlashReport::summaryNamesEveryPort()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Plain, out);
    report.summary({{"/dev/ttyUSB0", UpdateOutcome::Updated, {}, 5.31},
                    {"COM12", UpdateOutcome::Incomplete, "the update was interrupted", 2.0}},
                   true);
    const QList<QByteArray> lines = out.data().trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("Summary: 1 of 2 updated, interrupted"));
    QCOMPARE(lines[1], QByteArray("PORT          RESULT      TIME   REASON"));
    QCOMPARE(lines[2], QByteArray("/dev/ttyUSB0  updated     5.3 s"));
    QCOMPARE(lines[3], QByteArray("COM12         incomplete  2.0 s  the update was interrupted"));
}

// On a terminal the summary is as wide as the terminal: the port names are shortened from the left
// as on the live lines, and each reason wraps at its spaces under its own column (from the left
// edge when the column would be too narrow), never inside a word.
void TestFlashReport::summaryFitsTheTerminal_data()
{
    QTest::addColumn<int>("columns");
    for (const int columns : {40, 60, 80, 120})
        QTest::addRow("%d columns", columns) << columns;
}

void TestFlashReport::summaryFitsTheTerminal()
{
    QFETCH(int, columns);
    const QString byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0";
    const QList<UpdateResult> results{
        {byId, UpdateOutcome::Updated, {}, 5.31},
        {"/dev/ttyUSB1", UpdateOutcome::Failed,
         "busy: /dev/ttyUSB1 is open in minicom (pid 4711); close it or free the port", 0.1},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0", UpdateOutcome::Incomplete,
         "interrupted; the device waits in its bootloader: run vostrel-flash again to finish "
         "the update",
         12.4},
    };
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Terminal, out, QSize(columns, 24));
    report.summary(results, true);
    const QList<QByteArray> rows = out.data().trimmed().split('\n');
    QCOMPARE(rows.first(), QByteArray("Summary: 1 of 3 updated, interrupted"));
    // The header's REASON starts the reason column, where the reasons are too when there is room.
    const qsizetype reasonColumn = rows[1].indexOf("REASON");
    QVERIFY(reasonColumn > 0);
    QStringList reasons;
    int port = 0;
    for (qsizetype r = 2; r < rows.size(); ++r) {
        const QString row = QString::fromUtf8(rows[r]);
        QVERIFY2(row.size() <= columns - 1, qPrintable(row));
        if (!row.startsWith(' ') && (row.contains(" updated ") || row.endsWith(" updated") ||
                                     row.contains(" failed ") || row.contains(" incomplete "))) {
            // A result's first row: its port, shortened from the left to the column.
            const QString name = results[port].port;
            const QString shown = row.left(row.indexOf(' '));
            QVERIFY2(shown == name || (shown.startsWith("...") && name.endsWith(shown.mid(3))),
                     qPrintable(row));
            reasons.append(row.size() > reasonColumn ? row.mid(reasonColumn) : QString());
            ++port;
            continue;
        }
        // A reason that continues: under its column, or from the left edge.
        reasons.last() = (reasons.last() + ' ' + row.trimmed()).trimmed();
    }
    QCOMPARE(port, int(results.size()));
    QStringList whole;
    for (const UpdateResult &result : results)
        whole.append(result.reason);
    QCOMPARE(reasons, whole);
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
    FlashReport report(FlashReport::Mode::Terminal, out, QSize(120, 0));
    report.setCounts(0, 0);
    report.flush();
    QCOMPARE(out.data(), QByteArray("\r\x1b[2KUpdated: 0   Failed: 0\n"));

    // Adapters come one by one; each frame climbs over the whole last one.
    const int first = report.addPort("/dev/ttyUSB0");
    report.attached(first, "A6008isP", "1-1.4");
    report.flush();
    const int second = report.addPort("/dev/ttyUSB1");
    report.attached(second, "FT1", "1-1.5");
    report.ended(first, {"/dev/ttyUSB0", UpdateOutcome::Updated, {}, 4.31});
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
    report.ended(line, {"COM5", UpdateOutcome::Failed, "the device was disconnected", 1.5});
    report.detached(line);
    UpdateResult result{"COM5", UpdateOutcome::Failed, "the device was disconnected", 1.5};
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

// A station says what it watches, and on a terminal keeps saying above its count what runs: the
// station, the firmware, the ports; it counts interrupted updates apart, and says when nothing was
// updated instead of printing a bare table.
void TestFlashReport::stationCountsAndStartAreSaid()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Terminal, out, QSize(100, 0));
    const QString sha(64, 'f');
    report.firmware({24, "/srv/vostrel.plv", sha, 10000, 10});
    report.watching("line 3", {"/dev/ttyUSB99"});
    report.setCounts(0, 0);
    report.flush();
    QCOMPARE(out.data(),
             "Firmware: 24 blocks of 128 bytes from /srv/vostrel.plv, SHA-256 " + sha.toLatin1() +
                 "\nWatching /dev/ttyUSB99; waiting for a device to be plugged in\n"
                 "\r\x1b[2KStation line 3: /srv/vostrel.plv (SHA-256 ffffffffffff...) on "
                 "/dev/ttyUSB99\n"
                 "\r\x1b[2KUpdated: 0   Failed: 0\n");
    report.setCounts(1, 0, 2);
    report.flush();
    QVERIFY2(out.data().endsWith("Updated: 1   Failed: 0   Incomplete: 2\n"), out.data());

    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    FlashReport station(FlashReport::Mode::Plain, plain);
    station.watching("line 3", {});
    station.setCounts(0, 0);
    station.summary({}, true);
    QCOMPARE(plain.data(),
             QByteArray("Watching every FTDI adapter; waiting for a device to be plugged in\n\n"
                        "Summary: no adapter was plugged in; nothing was updated, interrupted\n"));
}

// A station's socket whose device failed says so, and why, after the device was pulled out, until
// the next one is plugged in; one whose device was updated waits for the next at once.
void TestFlashReport::failedSocketKeepsItsResultUntilTheNextDevice()
{
    Terminal terminal({100, 24}, {});
    terminal.report->setCounts(0, 0);
    const int failed = terminal.report->addPort("/dev/ttyUSB0");
    const int updated = terminal.report->addPort("/dev/ttyUSB1");
    for (const int line : {failed, updated}) {
        terminal.report->attached(line, "A1", "1-1.1");
        terminal.report->progress(line, 96, 384);
    }
    terminal.report->ended(failed, {"/dev/ttyUSB0", UpdateOutcome::Failed,
                                    "the device was disconnected", 3.5, 96, 384});
    terminal.report->ended(updated, {"/dev/ttyUSB1", UpdateOutcome::Updated, {}, 4.0, 384, 384});
    terminal.report->detached(failed);
    terminal.report->detached(updated);
    terminal.report->flush();
    QList<QByteArray> rows = frameLines(terminal.written());
    QVERIFY2(rows.value(1).endsWith(" 25% FAILED: the device was disconnected"), rows.value(1));
    QVERIFY2(rows.value(2).endsWith("  0% waiting for the device"), rows.value(2));
    // The next device on the socket.
    terminal.report->attached(failed, "A2", "1-1.1");
    terminal.report->flush();
    rows = frameLines(terminal.written());
    QVERIFY2(rows.value(1).endsWith("  0% adapter plugged in, serial A2, USB 1-1.1"),
             rows.value(1));
}

// A download says that it connects, what came, and for how long nothing did: a line redrawn on a
// terminal, a plain line every few seconds, JSON events on each percent and each wait.
void TestFlashReport::downloadIsShownAsItGoes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArrayList>("expected"); // in this order
    QTest::newRow("plain") << int(FlashReport::Mode::Plain)
                           << QByteArrayList{
                                  "Downloading http://h/f.plv: connecting\n",
                                  "Downloading http://h/f.plv: connecting, nothing received for "
                                  "5 s\n",
                                  "Downloading http://h/f.plv: 1.0 kB of 190.0 kB, nothing "
                                  "received for 5 s\n",
                                  "Firmware: 3 blocks of 128 bytes from http://h/f.plv, SHA-256 "
                                  "ab\n"};
    QTest::newRow("json") << int(FlashReport::Mode::Json)
                          << QByteArrayList{"\"idle\":0,",          "\"idle\":5,",
                                            "\"received\":1000,",   "\"idle\":5,\"received\":1000,",
                                            "\"received\":190000,", "\"sha256\":\"ab\""};
    QTest::newRow("terminal")
        << int(FlashReport::Mode::Terminal)
        << QByteArrayList{"\r\x1b[2KDownloading http://h/f.plv: connecting",
                          ", nothing received for 5 s",
                          "\r\x1b[2K[------------------------] Downloading http://h/f.plv: 1.0 kB "
                          "of 190.0 kB, nothing received for 5 s",
                          "\r\x1b[2KFirmware: 3 blocks"};
}

void TestFlashReport::downloadIsShownAsItGoes()
{
    QFETCH(int, mode);
    QFETCH(QByteArrayList, expected);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode(mode), out, QSize(120, 24));
    qint64 now = 0;
    report.setClock([&now] { return now; });
    report.downloadStarted("http://h/f.plv");
    // The server says nothing: the next tick tells for how long.
    now = 5000;
    QTRY_VERIFY_WITH_TIMEOUT(out.data().contains(expected[1]), 5 * FlashReport::DownloadTickMs);
    now = 6000;
    report.downloadProgress(0, 190000); // the headers, no body yet
    report.downloadProgress(1000, 190000);
    now = 11000;
    report.downloadProgress(1000, 190000); // as a tick does, with nothing new
    report.flush();
    report.downloadProgress(190000, 190000);
    report.firmware({3, "http://h/f.plv", "ab", 10000, 10});
    qsizetype at = 0;
    for (const QByteArray &part : expected) {
        const qsizetype found = out.data().indexOf(part, at);
        QVERIFY2(found >= 0, qPrintable(QString("%1 not after %2 in\n%3")
                                            .arg(QString::fromLatin1(part))
                                            .arg(at)
                                            .arg(QString::fromLatin1(out.data()))));
        at = found + part.size();
    }
}

void TestFlashReport::errorsAreJsonEventsToo()
{
    QBuffer json;
    json.open(QIODevice::WriteOnly);
    FlashReport report(FlashReport::Mode::Json, json);
    report.warning("--passphrase-file is not used");
    report.error("f.hex failed the loader's checks at line 1");
    report.interrupted("interrupted: any update still running is cancelled on the line");
    const QList<QByteArray> lines = json.data().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object(),
             QJsonObject({{"event", "warning"}, {"message", "--passphrase-file is not used"}}));
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object(),
             QJsonObject(
                 {{"event", "error"}, {"message", "f.hex failed the loader's checks at line 1"}}));
    QCOMPARE(QJsonDocument::fromJson(lines[2]).object(),
             QJsonObject(
                 {{"event", "interrupted"},
                  {"message", "interrupted: any update still running is cancelled on the line"}}));
    // Elsewhere they are on standard error only.
    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    FlashReport plainReport(FlashReport::Mode::Plain, plain);
    plainReport.error("f.hex failed");
    QCOMPARE(plain.data(), QByteArray());

    // On a terminal the line on standard error comes below the frame: the frame above stays as
    // things stood, and the next one is drawn below the line instead of climbing over it.
    Terminal terminal({80, 24}, {"/dev/ttyUSB0"});
    terminal.written();
    terminal.report->progress(0, 10, 100);
    terminal.report->interrupted("interrupted");
    terminal.report->flush();
    const QByteArray frame = terminal.written();
    QVERIFY2(frame.startsWith(Erase) && !frame.contains("\x1b[1A"), frame);
    QCOMPARE(frameLines(frame).size(), 1);
}

QTEST_GUILESS_MAIN(TestFlashReport)
#include "tst_flashreport.moc"
