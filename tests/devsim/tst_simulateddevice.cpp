// The simulated device's own checks, without a pty: it must refuse what a real bootloader
// refuses, or the transfer tests that rely on it would pass a broken sender.
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"
#include "sim/simulateddevice.h"

#include <QTest>

using namespace vostrel;
using Mode = SimulatedDevice::Mode;
using Ending = SimulatedDevice::Ending;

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
    void brokenTransferWaitsInTheBootloader_data();
    void brokenTransferWaitsInTheBootloader();
    void silenceAsksAgainThenGivesUp();
    void plugInStartsWhatTheDeviceHolds();
    void peersOfNoiseTakeNoBlock();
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
    QTest::addColumn<int>("ending");

    const QByteArray image = makeImage(3);
    const QByteArray good = XmodemBlock::build(image, 2);
    QByteArray badCrc = good;
    badCrc[132] = char(badCrc.at(132) ^ 1);
    QByteArray badData = good;
    badData[50] = char(badData.at(50) ^ 0x80);
    QByteArray badComplement = good;
    badComplement[2] = char(badComplement.at(2) ^ 0x10);
    const int receiving = int(Mode::Receiving);
    const int running = int(Ending::None);
    // A broken transfer leaves the device in its bootloader; a finished one runs the new firmware.
    const int bootloader = int(Mode::Bootloader);
    QTest::newRow("next block") << good << Ack << 2 << 0 << receiving << running;
    QTest::newRow("CRC byte wrong") << badCrc << Nak << 1 << 0 << receiving << running;
    QTest::newRow("data bit flipped") << badData << Nak << 1 << 0 << receiving << running;
    QTest::newRow("complement wrong") << badComplement << Nak << 1 << 0 << receiving << running;
    QTest::newRow("repeated block")
        << XmodemBlock::build(image, 1) << Ack << 1 << 1 << receiving << running;
    QTest::newRow("block skipped") << XmodemBlock::build(image, 3) << Cancel << 1 << 0 << bootloader
                                   << int(Ending::CancelledByDevice);
    QTest::newRow("updater cancels") << QByteArray(2, wire::CAN) << QByteArray() << 1 << 0
                                     << bootloader << int(Ending::CancelledByUpdater);
    QTest::newRow("one CAN is noise") << QByteArray(1, wire::CAN) + XmodemBlock::build(image, 2)
                                      << Ack << 2 << 0 << receiving << running;
    QTest::newRow("end of transmission") << QByteArray(1, wire::EOT) << Ack << 1 << 0
                                         << int(Mode::Application) << int(Ending::Finished);
}

void TestSimulatedDevice::blockChecks()
{
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, answer);
    QFETCH(int, blocks);
    QFETCH(int, duplicates);
    QFETCH(int, mode);
    QFETCH(int, ending);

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
    QCOMPARE(int(device.stats().lastEnding), ending);
    QCOMPARE(device.stats().cancelledByUpdater, second == QByteArray(2, wire::CAN));
    QCOMPARE(device.stats().image, image.left(qsizetype(blocks) * 128));
    // Block 1 erased the application; only a finished transfer brings one back.
    QCOMPARE(device.stats().applicationPresent, ending == int(Ending::Finished));
    QCOMPARE(device.stats().firmware,
             ending == int(Ending::Finished) ? image.left(128) : QByteArray());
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
    QVERIFY(device.stats().finished());
}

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

// However a transfer breaks, the device is then found only by the wake-up, and takes the whole
// image again from block 1; a finished second transfer starts the new application.
void TestSimulatedDevice::brokenTransferWaitsInTheBootloader_data()
{
    QTest::addColumn<int>("ending");
    QTest::newRow("the updater cancels") << int(Ending::CancelledByUpdater);
    QTest::newRow("the bootloader cancels") << int(Ending::CancelledByDevice);
    QTest::newRow("the updater goes silent") << int(Ending::TimedOut);
    QTest::newRow("the adapter is pulled") << int(Ending::HungUp);
}

void TestSimulatedDevice::brokenTransferWaitsInTheBootloader()
{
    QFETCH(int, ending);
    const QByteArray image = makeImage(4);
    DeviceSimOptions options;
    options.cancelAtBlock = ending == int(Ending::CancelledByDevice) ? 3 : 0;
    SimulatedDevice device(options);
    QCOMPARE(answersOf(device.feed(wire::Probe)), QByteArray("#%"));
    device.feed(QByteArray(wire::RestartCommand) + wire::RestartConfirm);
    QVERIFY(device.stats().applicationPresent); // restarted, not yet erased
    QCOMPARE(answersOf(device.feed(wire::WakeUp)), QByteArray("C"));
    QCOMPARE(answersOf(device.feed(XmodemBlock::build(image, 1) + XmodemBlock::build(image, 2))),
             Ack + Ack);
    switch (Ending(ending)) {
    case Ending::CancelledByUpdater:
        device.feed(Cancel);
        break;
    case Ending::CancelledByDevice:
        QCOMPARE(answersOf(device.feed(XmodemBlock::build(image, 3))), Cancel);
        break;
    case Ending::TimedOut:
        QCOMPARE(answersOf(device.silenceElapsed()), Nak);
        QCOMPARE(answersOf(device.silenceElapsed()), QByteArray());
        break;
    case Ending::HungUp:
        device.unplug();
        QCOMPARE(device.mode(), Mode::Unplugged);
        device.plugIn();
        break;
    default:
        QFAIL("no such row");
    }
    QCOMPARE(int(device.stats().lastEnding), ending);
    QCOMPARE(device.mode(), Mode::Bootloader);
    QVERIFY(!device.stats().applicationPresent);
    QCOMPARE(answersOf(device.feed(wire::Probe)), QByteArray());
    QCOMPARE(answersOf(device.feed(wire::WakeUp)), QByteArray("C"));
    QByteArray all;
    for (int block = 1; block <= 4; ++block)
        all += XmodemBlock::build(image, block);
    QCOMPARE(answersOf(device.feed(all + wire::EOT)), Ack + Ack + Ack + Ack + Ack);
    QVERIFY(device.stats().finished());
    QCOMPARE(device.stats().firmware, image);
    QCOMPARE(device.stats().transfers, 2);
    QCOMPARE(device.stats().transfersEnded, 2);
    QCOMPARE(device.mode(), Mode::Application);
    QCOMPARE(answersOf(device.feed(wire::Probe)), QByteArray("#%"));
}

void TestSimulatedDevice::silenceAsksAgainThenGivesUp()
{
    const QByteArray image = makeImage(2);
    DeviceSimOptions options;
    options.startInBootloader = true;
    SimulatedDevice device(options);
    QVERIFY(!device.watchesSilence());
    QCOMPARE(answersOf(device.feed(wire::WakeUp)), QByteArray("C"));
    QVERIFY(device.watchesSilence());
    // Before the first block the request is the start request again.
    QCOMPARE(answersOf(device.silenceElapsed()), QByteArray("C"));
    // A whole block restarts the count: one more silence only asks again.
    QCOMPARE(answersOf(device.feed(XmodemBlock::build(image, 1))), Ack);
    const int frames = device.frames();
    QCOMPARE(answersOf(device.silenceElapsed()), Nak);
    QCOMPARE(answersOf(device.feed(XmodemBlock::build(image, 1))), Ack); // the updater resends
    QCOMPARE(device.frames(), frames + 1);
    QCOMPARE(answersOf(device.silenceElapsed()), Nak);
    QCOMPARE(device.mode(), Mode::Receiving);
    // Half a block is no block: it goes, and the transfer with it.
    device.feed(XmodemBlock::build(image, 2).left(60));
    QCOMPARE(answersOf(device.silenceElapsed()), QByteArray());
    QCOMPARE(device.stats().lastEnding, Ending::TimedOut);
    QCOMPARE(device.mode(), Mode::Bootloader);
    QVERIFY(!device.watchesSilence());
    QCOMPARE(device.stats().silences, 4);
}

void TestSimulatedDevice::plugInStartsWhatTheDeviceHolds()
{
    SimulatedDevice device;
    device.feed(QByteArray(wire::RestartCommand) + wire::RestartConfirm);
    QCOMPARE(device.mode(), Mode::Bootloader);
    // Restarted but not yet written: power back, the old application starts.
    device.unplug();
    QCOMPARE(answersOf(device.feed(wire::Probe)), QByteArray()); // no line, no answer
    device.plugIn();
    QCOMPARE(device.mode(), Mode::Application);
    QCOMPARE(device.stats().lastEnding, Ending::None);
    QCOMPARE(answersOf(device.feed(wire::Probe)), QByteArray("#%"));

    DeviceSimOptions left;
    left.startInBootloader = true;
    SimulatedDevice erased(left);
    erased.unplug();
    erased.plugIn();
    QCOMPARE(erased.mode(), Mode::Bootloader);
}

// The peers of noise the updater is tested against: random bytes that answer nothing (with or
// without NAK and CAN), a bootloader that ACKs a block as soon as it begins, and one that floods
// ACKs from the first block on. None takes a block.
void TestSimulatedDevice::peersOfNoiseTakeNoBlock()
{
    const QByteArray block = XmodemBlock::build(makeImage(1), 1);
    for (const DeviceSimOptions::Noise noise :
         {DeviceSimOptions::Noise::Random, DeviceSimOptions::Noise::RandomWithoutNakCan}) {
        DeviceSimOptions options;
        options.noise = noise;
        SimulatedDevice peer(options);
        QVERIFY(peer.chatters());
        QVERIFY(answersOf(peer.feed(wire::Probe)).isEmpty());
        QByteArray said;
        int lone = 0;
        for (int k = 0; k < 2000; ++k) {
            QVERIFY(peer.nextChatterUs() <= 30000);
            const QByteArray burst = answersOf(peer.chatter());
            QVERIFY(!burst.isEmpty() && burst.size() <= 16);
            lone += burst.size() == 1;
            said += burst;
        }
        // Now and then a byte alone, and every value of a byte.
        QVERIFY(lone > 0);
        const bool withoutNakCan = noise == DeviceSimOptions::Noise::RandomWithoutNakCan;
        QCOMPARE(said.contains(wire::NAK) || said.contains(wire::CAN), !withoutNakCan);
        QVERIFY(said.contains(wire::ACK) && said.contains(wire::StartRequest));
    }

    DeviceSimOptions early;
    early.noise = DeviceSimOptions::Noise::EarlyAck;
    early.startInBootloader = true;
    SimulatedDevice eager(early);
    QCOMPARE(answersOf(eager.feed(wire::WakeUp)), QByteArray(1, wire::StartRequest));
    QCOMPARE(answersOf(eager.feed(block.first(1))), Ack); // at its first byte
    QVERIFY(answersOf(eager.feed(block.sliced(1))).isEmpty());
    QVERIFY(!eager.chatters());

    DeviceSimOptions flood;
    flood.noise = DeviceSimOptions::Noise::AckFlood;
    flood.startInBootloader = true;
    SimulatedDevice flooding(flood);
    QCOMPARE(answersOf(flooding.feed(wire::WakeUp)), QByteArray(1, wire::StartRequest));
    QVERIFY(!flooding.chatters()); // not before the first block
    QVERIFY(answersOf(flooding.feed(block)).isEmpty());
    QVERIFY(flooding.chatters());
    const QByteArray acks = answersOf(flooding.chatter());
    QVERIFY(!acks.isEmpty());
    QCOMPARE(acks, QByteArray(acks.size(), wire::ACK));

    for (const SimulatedDevice *peer : {&eager, &flooding}) {
        QCOMPARE(peer->stats().blocks, 0);
        QVERIFY(peer->stats().image.isEmpty());
        QVERIFY(!peer->stats().finished());
    }
}

QTEST_APPLESS_MAIN(TestSimulatedDevice)
#include "tst_simulateddevice.moc"
