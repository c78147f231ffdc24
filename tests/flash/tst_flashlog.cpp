// The traceability log: one whole JSON line per update with every field, in order, the SHA-256
// of the image sent, appended to what is there (a line cut short by a failed write, here or by
// another station on the same log, starts none of the next), and a file that cannot be opened or
// written says so; a FIFO without a reader is waited for and said so, a disk and another user's
// link are refused.
#include "flash/flashlog.h"
#include "otheruser.h"
#include "systemdevices.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
            3.4567,
            2};
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The size a file may grow to in this process, as a full disk allows it: part of a write goes,
// then the system refuses the rest (SIGXFSZ ignored, so the write fails instead).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(bytes), m_before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        ::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_before{};
    sighandler_t m_handler;
};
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
    void twoStationsNeverShareALine();
    void aLineWaitsForTheLock();
    void stationIsTheComputersByDefault();
    void rotatedLogGoesOnInANewFile_data();
    void rotatedLogGoesOnInANewFile();
    void fifoWaitsForItsReader_data();
    void fifoWaitsForItsReader();
    void refusedNames_data();
    void refusedNames();
};

void TestFlashLog::lineHoldsEveryFieldInOrder()
{
    QTemporaryDir dir;
    FlashLog log(dir.filePath("station.log"), "2.91");
    QByteArray image(3 * 128, '\xff');
    image[5] = 0x12;
    log.setFirmware("/srv/firmware/vostrel \"2\".plv", image);
    log.setTransfer(1500, 3);
    log.setStation("line 3");
    const QByteArray line =
        log.line(entry("/dev/ttyUSB0", "failed", "the device was disconnected"));
    QVERIFY(line.endsWith("}\n"));
    QCOMPARE(line.count('\n'), 1);
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    QCOMPARE(object.keys().size(), 16);
    QCOMPARE(object.value("station").toString(), QString("line 3"));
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
    QCOMPARE(object.value("block_timeout_ms").toInt(), 1500);
    QCOMPARE(object.value("tries").toInt(), 3);
    QCOMPARE(object.value("result").toString(), QString("failed"));
    QCOMPARE(object.value("reason").toString(), QString("the device was disconnected"));
    QCOMPARE(object.value("acknowledged").toInt(), 2);
    QCOMPARE(object.value("seconds").toDouble(), 3.457);
    // In the documented order, for a person reading the file.
    const QList<QByteArray> order{"time",    "version",      "station",          "port",
                                  "device",  "serial",       "location",         "source",
                                  "blocks",  "sha256",       "result",           "reason",
                                  "seconds", "acknowledged", "block_timeout_ms", "tries"};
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

// Two stations on one log: one's line cut short by a full disk is never continued by the other's,
// which starts on a line of its own; and the reason of the cut is the system's.
void TestFlashLog::twoStationsNeverShareALine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("station.log");
    FlashLog first(path, "2.91");
    FlashLog second(path, "2.91");
    first.append(entry("ttyUSB0", "updated"));
    const qint64 size = QFileInfo(path).size();
    QString error;
    {
        const FileSizeLimit full(size + 40);
        try {
            first.append(entry("ttyUSB1", "failed", "the device was disconnected"));
        } catch (const FlashLog::Error &e) {
            error = QString::fromUtf8(e.what());
        }
    }
    QCOMPARE(error, "cannot write the log " + path + ": File too large");
    QCOMPARE(QFileInfo(path).size(), size + 40);
    second.append(entry("ttyUSB2", "updated"));
    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object().value("port").toString(),
             QString("ttyUSB0"));
    QCOMPARE(lines[1].size(), 40);
    QCOMPARE(QJsonDocument::fromJson(lines[2]).object().value("port").toString(),
             QString("ttyUSB2"));
    QVERIFY(lines[3].isEmpty());
}

// The look at the file's last byte and the write are one step for every station: a station waits
// while another holds the file.
void TestFlashLog::aLineWaitsForTheLock()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("station.log");
    FlashLog log(path, "2.91");
    const int other = ::open(QFile::encodeName(path).constData(), O_RDWR);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX), 0);
    std::atomic<bool> written{false};
    std::thread station([&] {
        log.append(entry("ttyUSB0", "updated"));
        written = true;
    });
    QTest::qWait(300);
    const bool early = written;
    QCOMPARE(contents(path), QByteArray());
    // The other station's line was cut short while it held the file.
    QCOMPARE(::write(other, "{\"cut", 5), 5);
    ::flock(other, LOCK_UN);
    station.join();
    ::close(other);
    QVERIFY(!early);
    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QByteArray("{\"cut"));
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("port").toString(),
             QString("ttyUSB0"));
}

// A line says which station wrote it: the computer's name unless --station gave one.
void TestFlashLog::stationIsTheComputersByDefault()
{
    QTemporaryDir dir;
    FlashLog log(dir.filePath("station.log"), "2.91");
    const QJsonObject object =
        QJsonDocument::fromJson(log.line(entry("ttyUSB0", "updated"))).object();
    QCOMPARE(object.value("station").toString(), QSysInfo::machineHostName());
}

// logrotate moves the log away (and may make an empty one, or compress the old one later): the
// next line goes to a new file at the name given, which is said; the old file keeps what it had.
// A log truncated in place (copytruncate) is the same file and takes the next line at its end.
void TestFlashLog::rotatedLogGoesOnInANewFile_data()
{
    QTest::addColumn<QString>("rotation");
    QTest::newRow("renamed") << "renamed";
    QTest::newRow("renamed, an empty one made") << "create";
    QTest::newRow("removed") << "removed";
    QTest::newRow("truncated in place") << "copytruncate";
}

void TestFlashLog::rotatedLogGoesOnInANewFile()
{
    QFETCH(QString, rotation);
    QTemporaryDir dir;
    const QString path = dir.filePath("station.log");
    const QString rotated = path + ".1";
    QStringList said;
    FlashLog log(path, "2.91", [&said](const QString &text) { said << text; });
    log.append(entry("ttyUSB0", "updated"));
    if (rotation == "copytruncate") {
        QVERIFY(QFile::copy(path, rotated));
        QVERIFY(QFile::resize(path, 0));
    } else if (rotation == "removed") {
        QVERIFY(QFile::remove(path));
    } else {
        QVERIFY(QFile::rename(path, rotated));
        if (rotation == "create") {
            QFile made(path);
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
    }
    log.append(entry("ttyUSB1", "failed", "the device was disconnected"));
    log.append(entry("ttyUSB2", "updated"));
    const QList<QByteArray> lines = contents(path).trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object().value("port").toString(),
             QString("ttyUSB1"));
    if (rotation != "removed")
        QCOMPARE(QJsonDocument::fromJson(contents(rotated)).object().value("port").toString(),
                 QString("ttyUSB0"));
    const bool newFile = rotation != "copytruncate";
    QCOMPARE(said, newFile ? QStringList{path + " was moved away or removed (rotated): its next "
                                                "lines go to a new file of that name"}
                           : QStringList());
}

// A FIFO that no program reads would hold the opening for ever without a word: the log says that
// it waits, and for how long; a reader that comes in that time gets the lines.
void TestFlashLog::fifoWaitsForItsReader_data()
{
    QTest::addColumn<bool>("readerComes");
    QTest::newRow("a reader comes") << true;
    QTest::newRow("no reader") << false;
}

void TestFlashLog::fifoWaitsForItsReader()
{
    QFETCH(bool, readerComes);
    QTemporaryDir dir;
    const QString path = dir.filePath("log.fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QStringList said;
    QByteArray received;
    std::thread reader;
    const auto notice = [&](const QString &text) {
        said << text;
        if (readerComes)
            reader = std::thread([&] {
                QFile fifo(path);
                if (fifo.open(QIODevice::ReadOnly))
                    received = fifo.readAll();
            });
    };
    QString error;
    try {
        FlashLog log(path, "2.91", notice, std::chrono::milliseconds(readerComes ? 10000 : 300));
        log.append(entry("ttyUSB0", "updated"));
    } catch (const FlashLog::Error &e) {
        error = QString::fromUtf8(e.what());
    }
    if (reader.joinable())
        reader.join();
    QCOMPARE(said, QStringList{"the FIFO " + path + " has no reader: waiting up to " +
                               (readerComes ? "10" : "0.3") + " s for a program to read it"});
    if (readerComes) {
        QCOMPARE(error, QString());
        QCOMPARE(QJsonDocument::fromJson(received).object().value("port").toString(),
                 QString("ttyUSB0"));
    } else {
        QCOMPARE(error, "cannot open the log " + path + ": no program read the FIFO within 0.3 s");
    }
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

// A mistyped --log /dev/sda never writes a disk; another user's link in a shared folder is not
// followed (as the superuser, who could otherwise be made to append to any file).
void TestFlashLog::refusedNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a block device")
        << "block"
        << "it is a block device (a disk or a partition), which is never written";
    QTest::newRow("another user's link in a shared folder")
        << "link"
        << "is a link of another user (uid 65534) in the shared folder";
}

void TestFlashLog::refusedNames()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (const QString why = otheruser::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    const QString target = dir.filePath("root-only.log");
    QFile(target).open(QIODevice::WriteOnly);
    QString path;
    if (kind == "block") {
        // A device number no driver has: no disk is ever at risk here.
        path = dir.filePath("disk");
        QCOMPARE(
            ::mknod(QFile::encodeName(path).constData(), S_IFBLK | 0600, makedev(4095, 1048575)),
            0);
    } else {
        QVERIFY(otheruser::makeSharedFolder(dir.filePath("tmp")));
        path = dir.filePath("tmp/station.log");
        QVERIFY(otheruser::makeLinkOfOtherUser(path, target));
    }
    QString error;
    try {
        FlashLog log(path, "2.91");
        log.append(entry("ttyUSB0", "updated"));
    } catch (const FlashLog::Error &e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.startsWith("cannot open the log " + path + ": "), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(contents(target), QByteArray());
}

QTEST_GUILESS_MAIN(TestFlashLog)
#include "tst_flashlog.moc"
