// What the window says during a long wait, on a fake clock: how long a download has brought
// nothing and how much it brought, the wake-ups sent, and how long the device has been silent
// with the tries of the block that are left.
#include "app/signoflife.h"

#include <QTest>

using namespace std::chrono_literals;

// Feeds SignOfLife made-up moments and compares the sentences it returns, so no test has to wait
// for real time to pass. Each test gets its cases from the _data function of the same name. The
// download and silence tests walk one object through start, reports and end, and check that it has
// nothing to say once the activity is over; the wake-up text is a static function of its two
// numbers and needs no object.
class TestSignOfLife : public QObject
{
    Q_OBJECT

private slots:
    void download_data()
    {
        // A flat list of triples, one for each progress report; a total of -1 stands for a size
        // not announced, and the text then leaves out "of N".
        QTest::addColumn<QList<qint64>>("progress"); // received, total, at (ms) ...
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("idleMs");
        QTest::newRow("nothing yet")
            << QList<qint64>{} << qint64(2500)
            << "Nothing has arrived for 2 s; 0 bytes received so far." << qint64(2500);
        // The silence counts from the last report that brought bytes: 19999 - 4000 = 15999 ms,
        // which the text cuts to 15 s instead of rounding to 16.
        QTest::newRow("bytes, then silence")
            << QList<qint64>{100, -1, 1000, 300, -1, 4000} << qint64(19999)
            << "Nothing has arrived for 15 s; 300 bytes received so far." << qint64(15999);
        QTest::newRow("the total announced")
            << QList<qint64>{30, 500, 200} << qint64(1200)
            << "Nothing has arrived for 1 s; 30 of 500 bytes received so far." << qint64(1000);
        // The headers' report brings no byte: the silence goes on.
        QTest::newRow("a report without new bytes")
            << QList<qint64>{0, 500, 3000} << qint64(3000)
            << "Nothing has arrived for 3 s; 0 of 500 bytes received so far." << qint64(3000);
    }
    void download()
    {
        QFETCH(QList<qint64>, progress);
        QFETCH(qint64, nowMs);
        QFETCH(QString, text);
        QFETCH(qint64, idleMs);
        SignOfLife life;
        QVERIFY(!life.isDownloading());
        QCOMPARE(life.downloadText(1s), QString());
        life.downloadStarted(0ms);
        // An empty list makes no report, so the silence then counts from downloadStarted at 0 ms.
        for (int k = 0; k + 2 < progress.size(); k += 3)
            life.downloadProgress(progress[k], progress[k + 1],
                                  std::chrono::milliseconds(progress[k + 2]));
        const auto now = std::chrono::milliseconds(nowMs);
        QCOMPARE(life.downloadText(now), text);
        QCOMPARE(life.downloadIdle(now).count(), idleMs);
        life.downloadEnded();
        QVERIFY(!life.isDownloading());
        QCOMPARE(life.downloadText(now), QString());
    }

    void wakeUp_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<QString>("text");
        QTest::newRow("first") << 1 << "Wake-up 1 of 20 sent to the bootloader, 19 left.";
        QTest::newRow("last") << 20 << "Wake-up 20 of 20 sent to the bootloader, 0 left.";
    }
    void wakeUp()
    {
        QFETCH(int, sent);
        QFETCH(QString, text);
        QCOMPARE(SignOfLife::wakeUpText(sent, 20), text);
    }

    void silence_data()
    {
        QTest::addColumn<int>("done");       // blocks acknowledged of 10
        QTest::addColumn<int>("again");      // try of the block sent again (0: none)
        QTest::addColumn<qint64>("quietMs"); // since the last answer or send
        QTest::addColumn<QString>("text");
        // One millisecond short of a second there is still no text; the third-try row shows it
        // appearing at exactly 1000 ms.
        QTest::newRow("answering") << 3 << 0 << qint64(999) << QString();
        QTest::newRow("silent, first try")
            << 3 << 0 << qint64(4200)
            << "Nothing has come from the device for 4 s; 9 more tries of block 4.";
        // Three of ten tries are used, so 7 are left; block 4 is the one after the 3 acknowledged.
        QTest::newRow("silent, third try")
            << 3 << 3 << qint64(1000)
            << "Nothing has come from the device for 1 s; 7 more tries of block 4.";
        QTest::newRow("silent, last try")
            << 3 << 10 << qint64(12000)
            << "Nothing has come from the device for 12 s; 0 more tries of block 4.";
        // With all 10 blocks acknowledged the end of the transfer is awaited, which has its own
        // limit of 5 tries: the first is under way, 4 are left.
        QTest::newRow("the end of the transfer")
            << 10 << 0 << qint64(2000)
            << "Nothing has come from the device for 2 s; 4 more tries of the end of the transfer.";
    }
    void silence()
    {
        QFETCH(int, done);
        QFETCH(int, again);
        QFETCH(qint64, quietMs);
        QFETCH(QString, text);
        SignOfLife life;
        life.transferStarted(10, 5, 0ms);
        // Far from the start at 0 ms, so a silence wrongly counted from there would read 100 s too
        // long.
        const auto answered = 100s;
        life.blocksAcknowledged(done, 10, answered);
        if (again > 0)
            life.blockSentAgain(done + 1, again, 10, answered);
        QCOMPARE(life.silenceText(answered + std::chrono::milliseconds(quietMs)), text);
        life.transferEnded();
        QCOMPARE(life.silenceText(answered + 1h), QString());
    }
};

// No application object is needed, as every moment is passed in as an argument.
QTEST_APPLESS_MAIN(TestSignOfLife)
#include "tst_signoflife.moc"
