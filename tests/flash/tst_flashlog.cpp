// The traceability log: one whole JSON line per update with every field, in order, the SHA-256
// of the image sent, appended to what is there (a line cut short by a failed write starts none of
// the next), and a file that cannot be opened or written says so.
#include "flash/flashlog.h"
#include "systemdevices.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace vostrel;

namespace {
const QDateTime Ended(QDate(2026, 12, 16), QTime(5, 13, 34, 250), QTimeZone::utc());

FlashLog::Entry entry(const QString &port, const QString &result, const QString &reason = {})
{
    return {Ended,
            port,
            QStringLiteral("/dev/ttyUSB3"),
            QStringLiteral("A6008isP"),
            QStringLiteral("1-1.4"),
            result,
            reason,
            3.4567};
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}
} // namespace

class TestFlashLog : public QObject
{
    Q_OBJECT
private slots:
    void lineHoldsEveryFieldInOrder();
    void appendsWholeLines();
    void aLineCutShortEndsBeforeTheNext();
    void fileThatCannotBeWrittenSaysSo_data();
    void fileThatCannotBeWrittenSaysSo();
};

void TestFlashLog::lineHoldsEveryFieldInOrder()
{
    QTemporaryDir dir;
    FlashLog log(dir.filePath("station.log"), "2.91");
    QByteArray image(3 * 128, '\xff');
    image[5] = 0x12;
    log.setFirmware("/srv/firmware/vostrel \"2\".plv", image);
    const QByteArray line =
        log.line(entry("/dev/ttyUSB0", "failed", "the device was disconnected"));
    QVERIFY(line.endsWith("}\n"));
    QCOMPARE(line.count('\n'), 1);
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    QCOMPARE(object.keys().size(), 12);
    QCOMPARE(object.value("time").toString(), QString("2026-12-16T05:13:34.250Z"));
    QCOMPARE(object.value("version").toString(), QString("2.91"));
    QCOMPARE(object.value("port").toString(), QString("/dev/ttyUSB0"));
    QCOMPARE(object.value("device").toString(), QString("/dev/ttyUSB3"));
    QCOMPARE(object.value("serial").toString(), QString("A6008isP"));
    QCOMPARE(object.value("location").toString(), QString("1-1.4"));
    QCOMPARE(object.value("source").toString(), QString("/srv/firmware/vostrel \"2\".plv"));
    QCOMPARE(object.value("blocks").toInt(), 3);
    QCOMPARE(object.value("sha256").toString(),
             QString(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(object.value("result").toString(), QString("failed"));
    QCOMPARE(object.value("reason").toString(), QString("the device was disconnected"));
    QCOMPARE(object.value("seconds").toDouble(), 3.457);
    // In the documented order, for a person reading the file.
    const QList<QByteArray> order{"time",   "version", "port",   "device", "serial", "location",
                                  "source", "blocks",  "sha256", "result", "reason", "seconds"};
    qsizetype at = 0;
    for (const QByteArray &field : order) {
        const qsizetype next = line.indexOf('"' + field + "\":");
        QVERIFY2(next > at, field);
        at = next;
    }
}

void TestFlashLog::appendsWholeLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("station.log");
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("{\"earlier\":1}\n");
    }
    {
        FlashLog log(path, "2.91");
        log.setFirmware("a.plv", QByteArray(128, 'x'));
        log.append(entry("ttyUSB0", "updated"));
        // Written through at once: another reader sees the line before the next event.
        QCOMPARE(contents(path).count('\n'), 2);
        log.append(entry("ttyUSB1", "failed", "the device did not answer"));
    }
    FlashLog again(path, "2.91");
    again.append(entry("ttyUSB0", "updated"));
    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), 5); // four lines and the empty rest after the last line end
    QCOMPARE(lines[0], QByteArray("{\"earlier\":1}"));
    QCOMPARE(QJsonDocument::fromJson(lines[2]).object().value("port").toString(),
             QString("ttyUSB1"));
    QCOMPARE(QJsonDocument::fromJson(lines[3]).object().value("source").toString(), QString());
    QVERIFY(lines[4].isEmpty());
}

void TestFlashLog::aLineCutShortEndsBeforeTheNext()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("station.log");
    {
        QFile cut(path);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write("{\"time\":\"2026-12-16T05:1");
    }
    FlashLog log(path, "2.91");
    log.append(entry("ttyUSB0", "updated"));
    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QByteArray("{\"time\":\"2026-12-16T05:1"));
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("port").toString(),
             QString("ttyUSB0"));
}

void TestFlashLog::fileThatCannotBeWrittenSaysSo_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such folder") << "missing/station.log" << false << "cannot open the log";
    QTest::newRow("a folder") << "." << false << "cannot open the log";
    QTest::newRow("full device") << "/dev/full" << true
                                 << "cannot write the log /dev/full: No space";
    QTest::newRow("a device that takes everything") << "/dev/null" << true << "";
}

void TestFlashLog::fileThatCannotBeWrittenSaysSo()
{
    QFETCH(QString, path);
    QFETCH(bool, opens);
    QFETCH(QString, message);
    QTemporaryDir dir;
    if (!path.startsWith('/'))
        path = dir.filePath(path);
    if (const QString problem = systemdevices::problemWith(path); !problem.isEmpty())
        QFAIL(qPrintable(problem));
    // A device is written as it is: no warning of Qt's about seeking in it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QString error;
    try {
        FlashLog log(path, "2.91");
        QVERIFY(opens);
        log.append(entry("ttyUSB0", "updated"));
        if (!message.isEmpty())
            QFAIL("the line was taken");
    } catch (const FlashLog::Error &e) {
        error = QString::fromUtf8(e.what());
    }
    if (message.isEmpty()) {
        QCOMPARE(error, QString());
        return;
    }
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestFlashLog)
#include "tst_flashlog.moc"
