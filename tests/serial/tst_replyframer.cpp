// Replies cut at their terminator as bytes come in pieces: the terminator split between pieces,
// several replies in one piece, what follows a reply kept, and a long reply of which only the
// first bytes are kept, without a terminator ever made up of bytes around the dropped ones.
#include "serial/replyframer.h"

#include <QTest>

using vostrel::ReplyFramer;

class TestReplyFramer : public QObject
{
    Q_OBJECT

private slots:
    void cutsReplies_data();
    void cutsReplies();
    void newTerminatorRulesWhatWaits();
};

void TestReplyFramer::cutsReplies_data()
{
    QTest::addColumn<QByteArray>("terminator");
    QTest::addColumn<int>("maxReply"); // -1: every byte kept
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("left");

    QTest::newRow("one reply") << QByteArray("%") << -1 << QList<QByteArray>{"#%"}
                               << QList<QByteArray>{"#"} << QByteArray();
    QTest::newRow("two in one piece, the rest kept")
        << QByteArray("%") << -1 << QList<QByteArray>{"#%#%C"} << QList<QByteArray>{"#", "#"}
        << QByteArray("C");
    QTest::newRow("a terminator split between pieces")
        << QByteArray("\r\n") << -1 << QList<QByteArray>{"ok\r", "\nnext\r", "\n"}
        << QList<QByteArray>{"ok", "next"} << QByteArray();
    QTest::newRow("empty replies and any byte")
        << QByteArray("%") << -1 << QList<QByteArray>{QByteArray("%%\0\xff%", 5)}
        << QList<QByteArray>{"", "", QByteArray("\0\xff", 2)} << QByteArray();
    QTest::newRow("a long reply keeps its first bytes")
        << QByteArray("%") << 4 << QList<QByteArray>{"abcdefgh", "ijk%#%"}
        << QList<QByteArray>{"abcd", "#"} << QByteArray();
    QTest::newRow("no terminator across the dropped bytes")
        << QByteArray("\r\n") << 4 << QList<QByteArray>{"abc\r", "YY\n", "z\r\n"}
        << QList<QByteArray>{"abc\r"} << QByteArray();
    QTest::newRow("an unterminated reply waits")
        << QByteArray("%") << -1 << QList<QByteArray>{"ab", "c"} << QList<QByteArray>{}
        << QByteArray("abc");
}

void TestReplyFramer::cutsReplies()
{
    QFETCH(QByteArray, terminator);
    QFETCH(int, maxReply);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, left);
    ReplyFramer framer(terminator, maxReply < 0 ? ReplyFramer::Unbounded : maxReply);
    QList<QByteArray> got;
    for (const QByteArray &piece : pieces) {
        framer.append(piece);
        while (const std::optional<QByteArray> reply = framer.next())
            got.append(*reply);
        QVERIFY(!framer.hasReply());
    }
    QCOMPARE(got, replies);
    QCOMPARE(framer.takeAll(), left);
    QVERIFY(framer.isEmpty());
}

void TestReplyFramer::newTerminatorRulesWhatWaits()
{
    ReplyFramer framer("%");
    framer.append("ab;cd");
    QVERIFY(!framer.next());
    framer.setTerminator(";");
    QCOMPARE(framer.next(), std::optional<QByteArray>("ab"));
    framer.setTerminator({}); // cuts nothing: what waits is taken whole
    QVERIFY(!framer.hasReply());
    QCOMPARE(framer.takeAll(), QByteArray("cd"));
}

QTEST_APPLESS_MAIN(TestReplyFramer)
#include "tst_replyframer.moc"
