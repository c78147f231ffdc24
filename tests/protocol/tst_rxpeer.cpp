// The sender against a receiver no one here wrote: lrzsz `rx -c` on a pseudo-terminal.
#include "protocol/xmodemsender.h"
#include "sim/fdtransfer.h"
#include "sim/peerprocess.h"
#include "sim/ptypair.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace vostrel;

namespace {
constexpr int BlockWireTimeUs = 133 * 10 * 1000000 / 115200; // 133 bytes at 115200 8N1
} // namespace

class TestRxPeer : public QObject
{
    Q_OBJECT
private slots:
    void rxReceivesTheImage_data();
    void rxReceivesTheImage();
};

void TestRxPeer::rxReceivesTheImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QByteArray random(260 * 128, 0);
    QRandomGenerator generator(260);
    for (char &c : random)
        c = char(generator.bounded(256));
    QTest::newRow("260 random blocks, numbers wrap") << random;
    // The image is filled with 0xFF up to whole blocks; its bytes must come through unchanged,
    // also a last block of SUB (0x1A), the padding byte of XMODEM text transfers.
    QTest::newRow("fill and SUB at the end")
        << QByteArray(100, 'a') + QByteArray(156, char(0xFF)) + QByteArray(128, char(0x1A));
}

void TestRxPeer::rxReceivesTheImage()
{
    QFETCH(QByteArray, image);
    QString rx = PeerProcess::find(QStringLiteral("rx"));
    if (rx.isEmpty())
        rx = PeerProcess::find(QStringLiteral("lrz"));
    if (rx.isEmpty())
        QFAIL("lrzsz rx is not installed (the scripts install it: Debian package lrzsz)");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // rx reads the line from a pty. Its answers go back through a pipe: when rx ends it flushes
    // its terminal both ways (TCIOFLUSH), which on a pty would discard its last ACK before we
    // read it, a thing no real serial line does.
    Pty pty;
    const int slave = FdTransfer::openPort(pty.slavePath());
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) & ~O_NONBLOCK); // rx reads blocking
    int answers[2];
    QCOMPARE(::pipe2(answers, O_CLOEXEC), 0);
    fcntl(answers[0], F_SETFL, O_NONBLOCK);
    // -c CRC-16, -b binary (no line-end conversion), -q no progress on the line.
    std::optional<PeerProcess> receiver;
    receiver.emplace(rx, QStringList{"-c", "-b", "-q", "-t", "10", "image.bin"}, slave, answers[1],
                     dir.path());
    ::close(slave);
    ::close(answers[1]);

    FdTransfer line(answers[0], pty.masterFd());
    // rx flushes its input right after each answer; a block that is already there is lost. On
    // a serial line a block takes its wire time to arrive, so give rx that time here too.
    line.setWriteDelayUs(BlockWireTimeUs);
    const bool started = line.waitForStart({}, 1000, 15);
    XmodemSenderConfig config;
    // rx acknowledges the end of transmission about a second after it came.
    config.answerTimeoutMs = 3000;
    // rx answers as soon as the delayed block is there.
    config.minimumAnswerTime = std::chrono::nanoseconds(0);
    XmodemSender sender(image, config);
    if (started)
        line.run(sender);
    const int exitCode = receiver->waitForExit(10000);
    receiver.reset();
    ::close(answers[0]);
    QVERIFY2(started, "rx never asked for CRC blocks");
    QVERIFY2(sender.state() == XmodemSender::State::Succeeded, qPrintable(sender.failureText()));
    QCOMPARE(exitCode, 0);

    QFile file(dir.filePath(QStringLiteral("image.bin")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), image);
}

QTEST_GUILESS_MAIN(TestRxPeer)
#include "tst_rxpeer.moc"
