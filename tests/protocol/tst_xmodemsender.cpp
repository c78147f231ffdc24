// The acknowledged XMODEM-CRC sender: scripted bootloader answers (whole and split into single
// bytes) at their moments on a fake clock, timeouts fired on demand, and a whole image against the
// simulated bootloader.
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"
#include "protocol/xmodemsender.h"
#include "sim/simulateddevice.h"

#include <QRandomGenerator>
#include <QTest>

using namespace vostrel;
using namespace std::chrono_literals;
using Failure = XmodemSender::Failure;
using State = XmodemSender::State;
using Time = XmodemSender::Time;

namespace {

// An answer comes this long after the send it follows: after a block could have reached the
// device (11.5 ms at 115200 baud) ...
constexpr Time AnswerDelay = 20ms;
// ... or before a block or even the end of transmission (87 us) could have. Reads of one send
// come apart (each in a burst of its own), or just after the one before.
constexpr Time EarlyDelay = 50us;
constexpr Time ReadGap = 25ms;
constexpr Time CloseGap = 1ms;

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

// Whether the read holds more than one byte the sender looks at (an answer, a cancel, or the
// start request that block 1 passes over): cut into single bytes, it would mean another thing.
bool hasSeveralAnswers(const QByteArray &read)
{
    int decisive = 0;
    for (const char c : read)
        decisive += (c == wire::ACK || c == wire::NAK || c == wire::CAN || c == wire::StartRequest);
    return decisive > 1;
}

// A sender on a fake clock: each answer is one read at its moment after the last send.
class Run
{
public:
    Run(const QByteArray &image, const XmodemSenderConfig &config) : m_sender(image, config) {}

    XmodemSender &sender() { return m_sender; }
    // What the sender returned to write at the moment of the call.
    QByteArray start() { return sent(m_sender.start(m_clock)); }
    QByteArray timeout() { return sent(m_sender.onTimeout(m_clock)); }
    QByteArray read(const QByteArray &bytes, bool early = false, bool close = false)
    {
        const Time gap = close ? CloseGap : m_readSinceSend ? ReadGap : 1us;
        m_clock = std::max(m_clock + gap, m_sentAt + (early ? EarlyDelay : AnswerDelay));
        m_readSinceSend = true;
        return sent(m_sender.onBytes(bytes, m_clock));
    }

private:
    QByteArray sent(const QByteArray &bytes)
    {
        if (!bytes.isEmpty()) {
            m_sentAt = m_clock;
            m_readSinceSend = false;
        }
        return bytes;
    }

    XmodemSender m_sender;
    Time m_clock{1s};
    Time m_sentAt{0};
    bool m_readSinceSend = false;
};

} // namespace

class TestXmodemSender : public QObject
{
    Q_OBJECT
private slots:
    void scripts_data();
    void scripts();
    void answerWindowStartsWithTheWireTime_data();
    void answerWindowStartsWithTheWireTime();
    void blockNumbersWrapPast255();
    void startsOnlyOnce();
    void remainderOfImageIsNotSent();
    void pairedWithSimulatedBootloader_data();
    void pairedWithSimulatedBootloader();
};

void TestXmodemSender::scripts_data()
{
    // Script tokens: A ACK, N NAK, C start request, X CAN, G garbage, T timeout, D disconnect;
    // tokens joined by '+' arrive in one read, 20 ms after the last send (and 25 ms after the read
    // before); a read marked '!' arrives before the send could have reached the device, one marked
    // '~' 1 ms after the read before.
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("immediate"); // no minimum answer time, as on an unpaced line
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
        bool immediate = false;
    };
    const auto times = [](const char *token, int n) {
        return QStringList(n, QString::fromLatin1(token)).join(u' ');
    };
    const QString tenT = times("T", 10);
    const QString tenN = times("N", 10);
    const QString ten1 = times("1", 10);
    const QList<Row> rows = {
        {"clean", 3, "A A A A", "1 2 3 E", ok, none, 3, ""},
        {"NAK burst", 3, "A N N N N A A A", "1 2 2 2 2 2 3 E", ok, none, 3, ""},
        {"lost ACK", 3, "A T A A A", "1 2 2 3 E", ok, none, 3, ""},
        {"CAN CAN", 3, "A X X", "1 2", failed, int(Failure::Cancelled), 1,
         "the device cancelled the update"},
        {"CAN CAN in one read", 3, "A X+X", "1 2", failed, int(Failure::Cancelled), 1,
         "the device cancelled the update"},
        {"CAN CAN however early", 3, "A !X+X", "1 2", failed, int(Failure::Cancelled), 1,
         "the device cancelled the update"},
        // Whatever came since the send makes an answer after it no answer alone.
        {"a single CAN garbles what follows", 3, "X A A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"garbage, then an ACK", 3, "G A A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"garbage and an ACK in one read", 3, "A G+A A A A", "1 2 2 3 E", ok, none, 3, ""},
        {"two ACKs in one read", 3, "A+A A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"an answer after a NAK in one read", 3, "N+A A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"noise in every try", 1, times("G+A", 10), ten1, failed, int(Failure::LineNoise), 0,
         "block 1 got no clear answer in 10 tries: noise on the line, or no bootloader"},
        // Before the send could have reached the device nothing answers it.
        {"an early ACK, then the answer", 3, "!A A A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"early ACKs only", 1, times("!A T", 10), ten1, failed, int(Failure::NoAnswer), 0,
         "block 1 got no answer 10 times"},
        {"a flood of ACKs", 1, times("!A A", 10), ten1, failed, int(Failure::LineNoise), 0,
         "block 1 got no clear answer in 10 tries: noise on the line, or no bootloader"},
        {"early NAK, then the answer", 2, "A !N A A A", "1 2 2 E", ok, none, 2, ""},
        {"an unpaced line answers at once", 3, "!A !A !A !A", "1 2 3 E", ok, none, 3, "", true},
        // A bootloader that repeats "C" until block 1 reaches it: a "C" that crossed block 1
        // neither answers it nor garbles its answer.
        {"C after block 1 is no answer", 3, "C A A A A", "1 2 3 E", ok, none, 3, ""},
        {"early C", 3, "!C A A A A", "1 2 3 E", ok, none, 3, ""},
        {"C then silence resends", 3, "C T A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"C between NAKs", 3, "N C C N A A A A", "1 1 1 2 3 E", ok, none, 3, ""},
        {"C with the ACK in one read", 3, "C+A A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"C right before the ACK", 3, "C ~A A A A A", "1 1 2 3 E", ok, none, 3, ""},
        {"a C after block 1 garbles", 3, "A C A A A A", "1 2 2 3 E", ok, none, 3, ""},
        {"silence", 3, tenT, ten1, failed, int(Failure::NoAnswer), 0,
         "block 1 got no answer 10 times"},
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
        {"an early ACK of the end", 1, "A !A A A", "1 E E", ok, none, 1, ""},
        {"EOT never acknowledged", 1, "A " + tenN, "1 E E E E E E E E E E", failed,
         int(Failure::EotNotAcknowledged), 1, "the end of the transfer was not acknowledged"},
        {"EOT silence", 1, "A " + tenT, "1 E E E E E E E E E E", failed,
         int(Failure::EotNotAcknowledged), 1, "the end of the transfer was not acknowledged"},
        {"disconnected", 3, "A D", "1 2", failed, int(Failure::Disconnected), 1,
         "the device was disconnected"},
        {"answers after the end are ignored", 1, "A A N X X", "1 E", ok, none, 1, ""},
        {"empty image", 0, "T A", "E E", ok, none, 0, ""},
    };
    for (const bool split : {false, true}) {
        for (const Row &row : rows) {
            QTest::addRow("%s%s", row.name, split ? " (split)" : "")
                << row.blocks << row.script << split << row.immediate << row.sent << row.state
                << row.failure << row.acknowledged << row.reason;
        }
    }
}

void TestXmodemSender::scripts()
{
    QFETCH(int, blocks);
    QFETCH(QString, script);
    QFETCH(bool, split);
    QFETCH(bool, immediate);
    QFETCH(QString, sent);
    QFETCH(int, state);
    QFETCH(int, failure);
    QFETCH(int, acknowledged);
    QFETCH(QString, reason);

    const QByteArray image = makeImage(blocks);
    XmodemSenderConfig config;
    if (immediate)
        config.minimumAnswerTime = 0ns;
    Run run(image, config);
    XmodemSender &sender = run.sender();
    QStringList log;
    auto record = [&](const QByteArray &out) {
        if (!out.isEmpty())
            log << describe(out, image);
    };
    record(run.start());
    QVERIFY(sender.isRunning());
    QCOMPARE(sender.blockCount(), blocks);

    for (QString token : script.split(u' ', Qt::SkipEmptyParts)) {
        if (token == u"T") {
            record(run.timeout());
            continue;
        }
        if (token == u"D") {
            sender.onDisconnected();
            continue;
        }
        const bool early = token.startsWith(u'!');
        const bool close = token.startsWith(u'~');
        if (early || close)
            token.remove(0, 1);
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
        // A read of one answer and noise, cut into single bytes, is the same to the sender.
        if (split && !hasSeveralAnswers(read) && read.size() > 1) {
            for (qsizetype k = 0; k < read.size(); ++k)
                record(run.read(QByteArray(1, read.at(k)), early, close || k > 0));
        } else {
            record(run.read(read, early, close));
        }
    }
    QCOMPARE(log.join(u' '), sent);
    QCOMPARE(int(sender.state()), state);
    QCOMPARE(int(sender.failure()), failure);
    QCOMPARE(sender.acknowledgedBlocks(), acknowledged);
    QCOMPARE(sender.failureText(), reason);
    QCOMPARE(sender.timeoutArmed(), false);
    QVERIFY(run.timeout().isEmpty());
    QVERIFY(run.read(QByteArray(1, wire::NAK)).isEmpty());
}

// An answer counts from the moment the send could have reached the device: its bytes at 10 bits
// each at 115200 baud since the send was made, or the minimum a test sets.
void TestXmodemSender::answerWindowStartsWithTheWireTime_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<qint64>("minimumUs"); // -1: the wire time
    QTest::addColumn<qint64>("answerUs");  // when the ACK comes after the send
    QTest::addColumn<bool>("counts");
    // 133 bytes: 11545.1 us; the end of transmission, one byte: 86.8 us.
    QTest::newRow("block, just before its wire time") << 1 << qint64(-1) << qint64(11545) << false;
    QTest::newRow("block, at its wire time") << 1 << qint64(-1) << qint64(11546) << true;
    QTest::newRow("end, just before its wire time") << 0 << qint64(-1) << qint64(86) << false;
    QTest::newRow("end, at its wire time") << 0 << qint64(-1) << qint64(87) << true;
    QTest::newRow("a longer minimum") << 1 << qint64(30000) << qint64(20000) << false;
    QTest::newRow("no minimum") << 1 << qint64(0) << qint64(0) << true;
}

void TestXmodemSender::answerWindowStartsWithTheWireTime()
{
    QFETCH(int, blocks);
    QFETCH(qint64, minimumUs);
    QFETCH(qint64, answerUs);
    QFETCH(bool, counts);
    XmodemSenderConfig config;
    if (minimumUs >= 0)
        config.minimumAnswerTime = std::chrono::microseconds(minimumUs);
    XmodemSender sender(makeImage(blocks), config);
    const Time sentAt = 5s;
    QVERIFY(!sender.start(sentAt).isEmpty());
    sender.onBytes(QByteArray(1, wire::ACK), sentAt + std::chrono::microseconds(answerUs));
    QCOMPARE(sender.acknowledgedBlocks() == blocks &&
                 (blocks > 0 || sender.state() == State::Succeeded),
             counts);
}

void TestXmodemSender::blockNumbersWrapPast255()
{
    const QByteArray image = makeImage(300);
    Run run(image, {});
    XmodemSender &sender = run.sender();
    QByteArray out = run.start();
    for (qint32 index = 1; index <= 300; ++index) {
        QCOMPARE(sender.packetIndex(), index);
        QCOMPARE(out, XmodemBlock::build(image, index));
        QCOMPARE(quint8(out.at(1)), quint8(index & 0xFF));
        if (index == 256) { // a NAK on the wrapped block repeats block 256, not block 0 or 1
            QCOMPARE(run.read(QByteArray(1, wire::NAK)), out);
            QCOMPARE(sender.tries(), 2);
        }
        out = run.read(QByteArray(1, wire::ACK));
        QCOMPARE(sender.acknowledgedBlocks(), index);
    }
    QCOMPARE(out, QByteArray(1, wire::EOT));
    QVERIFY(sender.sendingEot());
    QCOMPARE(sender.packetIndex(), 301);
    QVERIFY(run.read(QByteArray(1, wire::ACK)).isEmpty());
    QCOMPARE(sender.state(), State::Succeeded);
}

void TestXmodemSender::startsOnlyOnce()
{
    const QByteArray image = makeImage(2);
    Run run(image, {});
    XmodemSender &sender = run.sender();
    QCOMPARE(sender.state(), State::Idle);
    QVERIFY(!run.start().isEmpty());
    QVERIFY(run.read(QByteArray(1, wire::ACK)).size() == wire::BlockSize);
    QVERIFY(run.start().isEmpty());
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

    // The device answers at once, as it does on an unpaced line.
    XmodemSender sender(image, {10, 1, 10, 0ns});
    Time now = 1s;
    QByteArray out = sender.start(now);
    int steps = 0;
    while (sender.isRunning() && ++steps < 100000) {
        const QList<SimulatedDevice::Answer> answers = device.feed(out);
        QByteArray reply;
        for (const SimulatedDevice::Answer &a : answers)
            reply += a.bytes;
        now += 1ms;
        out = reply.isEmpty() ? sender.onTimeout(now) : sender.onBytes(reply, now);
    }
    QCOMPARE(int(sender.state()), state);
    QCOMPARE(int(sender.failure()), failure);
    if (state == int(State::Succeeded)) {
        QVERIFY(device.stats().finished());
        QCOMPARE(device.stats().image, image);
        QCOMPARE(device.stats().blocks, blocks);
        QCOMPARE(sender.acknowledgedBlocks(), blocks);
        // A lost ACK, and garbage in front of one, each have the block sent again.
        QCOMPARE(device.stats().duplicates,
                 (options.loseAckBlock ? 1 : 0) + (options.garbageAtBlock ? 1 : 0));
        QCOMPARE(device.stats().naks,
                 options.nakCount * (options.nakBlock ? 1 : 0) + options.nakEotCount);
    } else {
        QVERIFY(device.stats().image != image);
    }
}

QTEST_APPLESS_MAIN(TestXmodemSender)
#include "tst_xmodemsender.moc"
