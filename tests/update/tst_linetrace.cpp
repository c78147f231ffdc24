// The line trace as it is written: one whole JSON object per line, the program and its command
// line first, bytes as hex and printable text, events with their fields, and a bound past which
// the trace says it stopped and takes nothing more.
#include "update/linetrace.h"

#include "linetracefile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace vostrel;

class TestLineTrace : public QObject
{
    Q_OBJECT
private slots:
    void recordsBytesAndEvents();
    void stopsAtItsLimit();
    void refusesWhatCannotBeOpened();
};

void TestLineTrace::recordsBytesAndEvents()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.jsonl"));
    {
        LineTrace trace(path, 1, QStringLiteral("vostrel-flash"), QStringLiteral("9.9"),
                        {QStringLiteral("vostrel-flash"), QStringLiteral("--trace"), path});
        trace.event(QStringLiteral("/dev/tty\"A\\"), LineTrace::EventOpened,
                    {{"baud", 115200}, {"serial", QStringLiteral("FT1")}});
        trace.written(QStringLiteral("/dev/tty\"A\\"), QByteArray("$#\r\n"));
        trace.read(QStringLiteral("/dev/tty\"A\\"), QByteArray("\x00\"\\#%", 5));
        trace.read(QStringLiteral("/dev/tty\"A\\"), QByteArray("C"), true);
        trace.written(QStringLiteral("COM5"), QByteArray(1, '\x06'));
    }
    const linetracefile::Trace trace = linetracefile::read(path);
    QVERIFY2(trace.fault.isEmpty(), qPrintable(trace.fault));
    QCOMPARE(trace.start.value("event").toString(), QStringLiteral("start"));
    QCOMPARE(trace.start.value("version").toString(), QStringLiteral("9.9"));
    QCOMPARE(trace.start.value("arguments").toArray().size(), 3);
    QCOMPARE(trace.records.size(), 6);
    const linetracefile::TracedPort a = trace.ports.value(QStringLiteral("/dev/tty\"A\\"));
    QCOMPARE(a.written, QByteArray("$#\r\n"));
    QCOMPARE(a.read, QByteArray("\x00\"\\#%C", 6));
    QCOMPARE(a.events.value(0).value("serial").toString(), QStringLiteral("FT1"));
    QCOMPARE(trace.records[3].value("text").toString(), QStringLiteral(".\"\\#%"));
    QVERIFY(trace.records[4].value("dropped").toBool());
    QCOMPARE(trace.ports.value(QStringLiteral("COM5")).written, QByteArray(1, '\x06'));
}

// A trace grows no further than its limit: the last record says it stopped, every line before it
// is whole, and later records are dropped.
void TestLineTrace::stopsAtItsLimit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.jsonl"));
    LineTrace trace(path, 1, QStringLiteral("vostrel-flash"), QStringLiteral("9.9"), {});
    const QByteArray block(133, 'x');
    int written = 0;
    while (!trace.hasStopped() && written < 100000) {
        trace.written(QStringLiteral("/dev/ttyUSB0"), block);
        ++written;
    }
    QVERIFY(trace.hasStopped());
    QVERIFY(trace.failure().isEmpty());
    trace.event(QStringLiteral("/dev/ttyUSB0"), LineTrace::EventClosed);
    QVERIFY(QFileInfo(path).size() <= 1024 * 1024);
    const linetracefile::Trace read = linetracefile::read(path);
    QVERIFY2(read.fault.isEmpty(), qPrintable(read.fault));
    QCOMPARE(read.records.last().value("event").toString(), QStringLiteral("stopped"));
    QCOMPARE(read.records.last().value("reason").toString(),
             QStringLiteral("the trace reached its limit of 1 MiB"));
    QCOMPARE(read.records.size(), written + 1); // the start, and the last write stopped it
}

void TestLineTrace::refusesWhatCannotBeOpened()
{
    QTemporaryDir dir;
    try {
        LineTrace trace(dir.path(), 1, QStringLiteral("vostrel-flash"), QStringLiteral("9.9"), {});
        QFAIL("a folder was taken for a trace");
    } catch (const LineTrace::Error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("cannot open the trace ") +
                                                        dir.path()),
                 e.what());
    }
}

QTEST_APPLESS_MAIN(TestLineTrace)
#include "tst_linetrace.moc"
