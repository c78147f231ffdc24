// The acknowledged XMODEM-CRC sender: scripted bootloader answers (whole and split into single
// bytes), timeouts fired on demand, and a whole image against the simulated bootloader.
#include "devsim/simulateddevice.h"
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"
#include "protocol/xmodemsender.h"

#include <QRandomGenerator>
#include <QTest>

using namespace vostrel;
using Failure = XmodemSender::Failure;
using State = XmodemSender::State;

namespace {

QByteArray makeImage(int blocks)
{
    QByteArray image(qsizetype(blocks) * 128, 0);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + i / 128) & 0xFF);
    return image;
}

// Names what the sender wrote: the block's PacketIndex, or "E" for EOT.
QString describe(const QByteArray &sent, const QByteArray &image)
{
    if (sent == QByteArray(1, wire::EOT))
        return QStringLiteral("E");
    if (sent.size() != wire::BlockSize)
        return QStringLiteral("?%1").arg(sent.size());
    for (qint32 index = 1; qsizetype(index) * 128 <= image.size(); ++index) {
        if (XmodemBlock::build(image, index) == sent)
            return QString::number(index);
    }
    return QStringLiteral("?");
}

bool hasSeveralAnswers(const QByteArray &read)
{
    int decisive = 0;
    for (const char c : read)
        decisive += (c == wire::ACK || c == wire::NAK);
    return decisive > 1;
}

} // namespace

class TestXmodemSender : public QObject
{
    Q_OBJECT
private slots:
    void scripts_data();
    void scripts();
    void blockNumbersWrapPast255();
    void startsOnlyOnce();
    void remainderOfImageIsNotSent();
    void pairedWithSimulatedBootloader_data();
    void pairedWithSimulatedBootloader();
};

void TestXmodemSender::scripts_data()
{
    // Script tokens: A ACK, N NAK, C start request, X CAN, G garbage, T timeout, D disconnect;
    // tokens joined by '+' arrive in one read.
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<QString>("reason");

    const int ok = int(State::Succeeded), failed = int(State::Failed), none = int(Failure::None);
    struct Row
    {
        const char *name;
        int blocks;
        QString script;
        QString sent;
        int state;
        int failure;
        int acknowledged;
        QString reason;
    };
    const QString tenT = QStringLiteral("T T T T T T T T T T");
    const QString tenN = QStringLiteral("N N N N N N N N N N");
    const QString ten1 = QStringLiteral("1 1 1 1 1 1 1 1 1 1");
    const QList<Row> rows = {
        {"clean", 3, "A A A A", "1 2 3 E", ok, none, 3, ""},
        {"NAK burst", 3, "A N N N N A A A", "1 2 2 2 2 2 3 E", ok, none, 3, ""},
        {"lost ACK", 3, "A T A A A", "1 2 2 3 E", ok, none, 3, ""},
        {"CAN CAN", 3, "A X X", "1 2", failed, int(Failure::Cancelled), 1,
         "the device cancelled the update"},
        {"CAN CAN in one read", 3, "A X+X", "1 2", failed, int(Failure::Cancelled), 1,
         "the device cancelled the update"},
        {"single CAN is noise", 3, "X A A A A", "1 2 3 E", ok, none, 3, ""},
        {"CAN NAK CAN", 3, "X N X A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"CAN timeout CAN", 3, "A X T X A A A", "1 2 2 3 E", ok, none, 3, ""},
        // A bootloader that repeats "C" until block 1 reaches it: a "C" that crossed block 1 is
        // no answer to it, or the sender would run one ACK ahead of the device.
        {"C after block 1 is no answer", 3, "C A A A A", "1 2 3 E", ok, none, 3, ""},
        {"C then silence resends", 3, "C T A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"C between NAKs", 3, "N C C N A A A A", "1 1 1 2 3 E", ok, none, 3, ""},
        {"late C ignored", 3, "A C A C A A", "1 2 3 E", ok, none, 3, ""},
        {"garbage ignored", 3, "G A G+A G A A", "1 2 3 E", ok, none, 3, ""},
        {"silence", 3, tenT, ten1, failed, int(Failure::NoAnswer), 0, "the device did not answer"},
        {"rejected", 3, tenN, ten1, failed, int(Failure::BlockRejected), 0,
         "block 1 was rejected 10 times"},
        {"one NAK, nine timeouts", 3, "A T N T T T T T T T T", "1 2 2 2 2 2 2 2 2 2 2", failed,
         int(Failure::BlockNotAccepted), 1, "block 2 was not accepted after 10 tries"},
        {"nine NAKs, one timeout", 3, "N N N N N N N N N T", ten1, failed,
         int(Failure::BlockNotAccepted), 0, "block 1 was not accepted after 10 tries"},
        {"C then ten NAKs", 3, "C " + tenN, ten1, failed, int(Failure::BlockRejected), 0,
         "block 1 was rejected 10 times"},
        {"nine NAKs then ACK", 2, "N N N N N N N N N A A A", ten1 + " 2 E", ok, none, 2, ""},
        {"NAK on EOT", 3, "A A A N T A", "1 2 3 E E E", ok, none, 3, ""},
        {"EOT never acknowledged", 1, "A " + tenN, "1 E E E E E E E E E E", failed,
         int(Failure::EotNotAcknowledged), 1, "the end of the transfer was not acknowledged"},
        {"EOT silence", 1, "A " + tenT, "1 E E E E E E E E E E", failed,
         int(Failure::EotNotAcknowledged), 1, "the end of the transfer was not acknowledged"},
        {"answer after NAK in one read is stale", 3, "N+A A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"disconnected", 3, "A D", "1 2", failed, int(Failure::Disconnected), 1,
         "the device was disconnected"},
        {"answers after the end are ignored", 1, "A A N X X", "1 E", ok, none, 1, ""},
        {"empty image", 0, "T A", "E E", ok, none, 0, ""},
    };
    for (const bool split : {false, true}) {
        for (const Row &row : rows) {
            QTest::addRow("%s%s", row.name, split ? " (split)" : "")
                << row.blocks << row.script << split << row.sent << row.state << row.failure
                << row.acknowledged << row.reason;
        }
    }
}

void TestXmodemSender::scripts()
{
    QFETCH(int, blocks);
    QFETCH(QString, script);
    QFETCH(bool, split);
    QFETCH(QString, sent);
    QFETCH(int, state);
    QFETCH(int, failure);
    QFETCH(int, acknowledged);
    QFETCH(QString, reason);

    const QByteArray image = makeImage(blocks);
    XmodemSender sender(image);
    QStringList log;
    auto record = [&](const QByteArray &out) {
        if (!out.isEmpty())
            log << describe(out, image);
    };
    record(sender.start());
    QVERIFY(sender.isRunning());
    QCOMPARE(sender.blockCount(), blocks);

    for (const QString &token : script.split(u' ', Qt::SkipEmptyParts)) {
        if (token == u"T") {
            record(sender.onTimeout());
            continue;
        }
        if (token == u"D") {
            sender.onDisconnected();
            continue;
        }
        QByteArray read;
        for (const QString &part : token.split(u'+')) {
            if (part == u"A")
                read += wire::ACK;
            else if (part == u"N")
                read += wire::NAK;
            else if (part == u"C")
                read += wire::StartRequest;
            else if (part == u"X")
                read += wire::CAN;
            else if (part == u"G")
                read += QByteArray("z\x00\xFF\x01\x04?", 6);
            else
                QFAIL(qPrintable(QStringLiteral("bad token ") + part));
        }
        if (split && !hasSeveralAnswers(read)) {
            for (const char c : read)
                record(sender.onBytes(QByteArrayView(&c, 1)));
        } else {
            record(sender.onBytes(read));
        }
    }
    QCOMPARE(log.join(u' '), sent);
    QCOMPARE(int(sender.state()), state);
    QCOMPARE(int(sender.failure()), failure);
    QCOMPARE(sender.acknowledgedBlocks(), acknowledged);
    QCOMPARE(sender.failureText(), reason);
    QCOMPARE(sender.timeoutArmed(), false);
    QVERIFY(sender.onTimeout().isEmpty());
    QVERIFY(sender.onBytes(QByteArray(1, wire::NAK)).isEmpty());
}

void TestXmodemSender::blockNumbersWrapPast255()
{
    const QByteArray image = makeImage(300);
    XmodemSender sender(image);
    QByteArray out = sender.start();
    for (qint32 index = 1; index <= 300; ++index) {
        QCOMPARE(sender.packetIndex(), index);
        QCOMPARE(out, XmodemBlock::build(image, index));
        QCOMPARE(quint8(out.at(1)), quint8(index & 0xFF));
        if (index == 256) { // a NAK on the wrapped block repeats block 256, not block 0 or 1
            QCOMPARE(sender.onBytes(QByteArray(1, wire::NAK)), out);
            QCOMPARE(sender.tries(), 2);
        }
        out = sender.onBytes(QByteArray(1, wire::ACK));
        QCOMPARE(sender.acknowledgedBlocks(), index);
    }
    QCOMPARE(out, QByteArray(1, wire::EOT));
    QVERIFY(sender.sendingEot());
    QCOMPARE(sender.packetIndex(), 301);
    QVERIFY(sender.onBytes(QByteArray(1, wire::ACK)).isEmpty());
    QCOMPARE(sender.state(), State::Succeeded);
}

void TestXmodemSender::startsOnlyOnce()
{
    const QByteArray image = makeImage(2);
    XmodemSender sender(image);
    QCOMPARE(sender.state(), State::Idle);
    QVERIFY(!sender.start().isEmpty());
    QVERIFY(sender.onBytes(QByteArray(1, wire::ACK)).size() == wire::BlockSize);
    QVERIFY(sender.start().isEmpty());
    QCOMPARE(sender.packetIndex(), 2);
}

void TestXmodemSender::remainderOfImageIsNotSent()
{
    // The image is always whole blocks; a stray remainder is not sent, as the block count says.
    XmodemSender sender(makeImage(2) + QByteArray(5, 'r'));
    QCOMPARE(sender.blockCount(), 2);
}

void TestXmodemSender::pairedWithSimulatedBootloader_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<DeviceSimOptions>("options");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("failure");

    DeviceSimOptions clean;
    clean.startInBootloader = true;
    QTest::newRow("clean, 600 blocks") << 600 << clean << int(State::Succeeded) << 0;
    DeviceSimOptions nak = clean;
    nak.nakBlock = 257;
    nak.nakCount = 4;
    QTest::newRow("NAK burst at 257") << 300 << nak << int(State::Succeeded) << 0;
    DeviceSimOptions lost = clean;
    lost.loseAckBlock = 256;
    QTest::newRow("lost ACK at 256") << 300 << lost << int(State::Succeeded) << 0;
    DeviceSimOptions eot = clean;
    eot.nakEotCount = 3;
    eot.garbageAtBlock = 2;
    QTest::newRow("garbage, NAK on EOT") << 4 << eot << int(State::Succeeded) << 0;
    DeviceSimOptions cancel = clean;
    cancel.cancelAtBlock = 3;
    QTest::newRow("cancel") << 5 << cancel << int(State::Failed) << int(Failure::Cancelled);
    DeviceSimOptions silent = clean;
    silent.silentFromBlock = 2;
    QTest::newRow("silent") << 5 << silent << int(State::Failed) << int(Failure::NoAnswer);
    DeviceSimOptions stubborn = clean;
    stubborn.nakBlock = 2;
    stubborn.nakCount = 10;
    QTest::newRow("stubborn NAK") << 5 << stubborn << int(State::Failed)
                                  << int(Failure::BlockRejected);
}

void TestXmodemSender::pairedWithSimulatedBootloader()
{
    QFETCH(int, blocks);
    QFETCH(DeviceSimOptions, options);
    QFETCH(int, state);
    QFETCH(int, failure);

    QByteArray image(qsizetype(blocks) * 128, 0);
    QRandomGenerator random(blocks);
    for (char &c : image)
        c = char(random.bounded(256));
    SimulatedDevice device(options);
    const QList<SimulatedDevice::Answer> start = device.feed(wire::WakeUp);
    QCOMPARE(start.size(), 1);
    QCOMPARE(start.first().bytes, QByteArray(1, wire::StartRequest));

    XmodemSender sender(image, {10, 1, 10});
    QByteArray out = sender.start();
    int steps = 0;
    while (sender.isRunning() && ++steps < 100000) {
        const QList<SimulatedDevice::Answer> answers = device.feed(out);
        QByteArray reply;
        for (const SimulatedDevice::Answer &a : answers)
            reply += a.bytes;
        out = reply.isEmpty() ? sender.onTimeout() : sender.onBytes(reply);
    }
    QCOMPARE(int(sender.state()), state);
    QCOMPARE(int(sender.failure()), failure);
    if (state == int(State::Succeeded)) {
        QVERIFY(device.stats().finished());
        QCOMPARE(device.stats().image, image);
        QCOMPARE(device.stats().blocks, blocks);
        QCOMPARE(sender.acknowledgedBlocks(), blocks);
        QCOMPARE(device.stats().duplicates, options.loseAckBlock ? 1 : 0);
        QCOMPARE(device.stats().naks,
                 options.nakCount * (options.nakBlock ? 1 : 0) + options.nakEotCount);
    } else {
        QVERIFY(device.stats().image != image);
    }
}

QTEST_APPLESS_MAIN(TestXmodemSender)
#include "tst_xmodemsender.moc"
