// The simulated device's own checks, without a pty: it must refuse what a real bootloader
// refuses, or the transfer tests that rely on it would pass a broken sender.
#include "devsim/simulateddevice.h"
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"

#include <QTest>

using namespace vostrel;
using Mode = SimulatedDevice::Mode;

namespace {

QByteArray makeImage(int blocks)
{
    QByteArray image(qsizetype(blocks) * 128, 0);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 13 + i / 128);
    return image;
}

QByteArray answersOf(const QList<SimulatedDevice::Answer> &answers)
{
    QByteArray all;
    for (const SimulatedDevice::Answer &a : answers)
        all += a.bytes;
    return all;
}

const QByteArray Ack(1, wire::ACK);
const QByteArray Nak(1, wire::NAK);
const QByteArray Cancel(2, wire::CAN);

} // namespace

class TestSimulatedDevice : public QObject
{
    Q_OBJECT
private slots:
    void applicationCommandsSplitAcrossReads();
    void blockChecks_data();
    void blockChecks();
    void blockSplitIntoSingleBytes();
    void repeatsStartUntilAWholeBlockArrived();
};

void TestSimulatedDevice::applicationCommandsSplitAcrossReads()
{
    SimulatedDevice device;
    QCOMPARE(answersOf(device.feed("$")), QByteArray());
    QCOMPARE(answersOf(device.feed("#\r")), QByteArray());
    QCOMPARE(answersOf(device.feed("\n")), QByteArray("#%"));
    QCOMPARE(answersOf(device.feed("$R\r\n")), QByteArray());
    QCOMPARE(device.mode(), Mode::Application); // the restart needs its "~"
    QCOMPARE(answersOf(device.feed("~T")), QByteArray());
    QCOMPARE(device.mode(), Mode::Bootloader);
    QCOMPARE(answersOf(device.feed("E")), QByteArray("C"));
    QCOMPARE(device.mode(), Mode::Receiving);
}

void TestSimulatedDevice::blockChecks_data()
{
    QTest::addColumn<QByteArray>("second"); // what arrives after block 1 was taken
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("duplicates");
    QTest::addColumn<int>("mode");

    const QByteArray image = makeImage(3);
    const QByteArray good = XmodemBlock::build(image, 2);
    QByteArray badCrc = good;
    badCrc[132] = char(badCrc.at(132) ^ 1);
    QByteArray badData = good;
    badData[50] = char(badData.at(50) ^ 0x80);
    QByteArray badComplement = good;
    badComplement[2] = char(badComplement.at(2) ^ 0x10);
    const int receiving = int(Mode::Receiving);
    QTest::newRow("next block") << good << Ack << 2 << 0 << receiving;
    QTest::newRow("CRC byte wrong") << badCrc << Nak << 1 << 0 << receiving;
    QTest::newRow("data bit flipped") << badData << Nak << 1 << 0 << receiving;
    QTest::newRow("complement wrong") << badComplement << Nak << 1 << 0 << receiving;
    QTest::newRow("repeated block") << XmodemBlock::build(image, 1) << Ack << 1 << 1 << receiving;
    QTest::newRow("block skipped")
        << XmodemBlock::build(image, 3) << Cancel << 1 << 0 << int(Mode::Failed);
    QTest::newRow("updater cancels")
        << QByteArray(2, wire::CAN) << QByteArray() << 1 << 0 << int(Mode::Failed);
    QTest::newRow("one CAN is noise")
        << QByteArray(1, wire::CAN) + XmodemBlock::build(image, 2) << Ack << 2 << 0 << receiving;
    QTest::newRow("end of transmission")
        << QByteArray(1, wire::EOT) << Ack << 1 << 0 << int(Mode::Finished);
}

void TestSimulatedDevice::blockChecks()
{
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, answer);
    QFETCH(int, blocks);
    QFETCH(int, duplicates);
    QFETCH(int, mode);

    const QByteArray image = makeImage(3);
    DeviceSimOptions options;
    options.startInBootloader = true;
    SimulatedDevice device(options);
    QCOMPARE(answersOf(device.feed(wire::WakeUp)), QByteArray("C"));
    QCOMPARE(answersOf(device.feed(XmodemBlock::build(image, 1))), Ack);
    QCOMPARE(answersOf(device.feed(second)), answer);
    QCOMPARE(device.stats().blocks, blocks);
    QCOMPARE(device.stats().duplicates, duplicates);
    QCOMPARE(int(device.mode()), mode);
    QCOMPARE(device.stats().cancelledByUpdater, second == QByteArray(2, wire::CAN));
    QCOMPARE(device.stats().image, image.left(qsizetype(blocks) * 128));
}

void TestSimulatedDevice::blockSplitIntoSingleBytes()
{
    const QByteArray image = makeImage(2);
    DeviceSimOptions options;
    options.startInBootloader = true;
    SimulatedDevice device(options);
    device.feed(wire::WakeUp);
    // A wake-up that crossed the start request is noise in front of the first block.
    const QByteArray stream = QByteArray(wire::WakeUp) + XmodemBlock::build(image, 1) +
                              XmodemBlock::build(image, 2) + wire::EOT;
    QByteArray answers;
    for (const char c : stream)
        answers += answersOf(device.feed(QByteArrayView(&c, 1)));
    QCOMPARE(answers, Ack + Ack + Ack);
    QCOMPARE(device.stats().image, image);
    QCOMPARE(device.stats().noise, 2);
    QCOMPARE(device.mode(), Mode::Finished);
}

QTEST_APPLESS_MAIN(TestSimulatedDevice)
#include "tst_simulateddevice.moc"

void TestSimulatedDevice::repeatsStartUntilAWholeBlockArrived()
{
    const QByteArray image = makeImage(2);
    const QByteArray block1 = XmodemBlock::build(image, 1);
    DeviceSimOptions options;
    options.startInBootloader = true;
    SimulatedDevice once(options);
    QCOMPARE(answersOf(once.feed(wire::WakeUp)), QByteArray("C"));
    QVERIFY(!once.awaitsFirstBlock()); // without the option the bootloader asks once
    QVERIFY(once.repeatStartRequest().isEmpty());

    options.repeatStartMs = 1000;
    SimulatedDevice device(options);
    QVERIFY(!device.awaitsFirstBlock()); // nothing to repeat before the first "C"
    QCOMPARE(answersOf(device.feed(wire::WakeUp)), QByteArray("C"));
    QCOMPARE(answersOf(device.repeatStartRequest()), QByteArray("C"));
    QCOMPARE(answersOf(device.feed(block1.left(100))), QByteArray());
    QVERIFY(device.awaitsFirstBlock()); // half a block on the line: still waiting
    QCOMPARE(answersOf(device.repeatStartRequest()), QByteArray("C"));
    QCOMPARE(answersOf(device.feed(block1.mid(100))), Ack);
    QVERIFY(!device.awaitsFirstBlock());
    QVERIFY(device.repeatStartRequest().isEmpty());
    QCOMPARE(answersOf(device.feed(block1)), Ack); // the duplicate is acknowledged
    QCOMPARE(device.stats().repeatedStarts, 2);
    QCOMPARE(device.stats().duplicates, 1);
}
