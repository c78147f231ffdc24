// The window's whole device sequence through its serial port against a receiver no one here
// wrote: lrzsz `rx -c` on a pseudo-terminal plays the bootloader. The file rx writes must equal the
// image.
#include "app/unit_maj.h"
#include "expectedtexts.h"
#include "protocol/wire.h"
#include "sim/demofirmware.h"
#include "sim/fdtransfer.h"
#include "sim/peerprocess.h"
#include "sim/ptypair.h"
#include "testwindow.h"

#include <QFile>
#include <QLabel>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace vostrel;

namespace {
// 133 bytes at 115200 8N1, rounded up.
constexpr auto BlockWireTime = 12ms;
} // namespace

class TestFormRxPeer : public QObject
{
    Q_OBJECT
private slots:
    void rxReceivesTheImage();
};

void TestFormRxPeer::rxReceivesTheImage()
{
    QString rx = PeerProcess::find(QStringLiteral("rx"));
    if (rx.isEmpty())
        rx = PeerProcess::find(QStringLiteral("lrz"));
    if (rx.isEmpty())
        QFAIL("lrzsz rx is not installed (the scripts install it: Debian package lrzsz)");

    QTemporaryDir profile;
    QTemporaryDir rxDir;
    QVERIFY(profile.isValid() && rxDir.isValid());

    const QString hexPath = profile.filePath(QStringLiteral("image.hex"));
    {
        QFile file(hexPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(vostrel::DemoFirmware::makeHex(40 * 128 - 7, 40));
    }

    // The window's port is one pty; rx reads another. The test carries the bytes between them:
    // the updater's bytes after a block's wire time, since rx flushes its input right after each
    // answer and a real line would not have delivered the next block yet; rx's answers through a
    // pipe, since rx flushes its terminal both ways on exit and would discard its last ACK on a
    // pty, a thing no real serial line does.
    Pty link;
    Pty rxLine;
    const int rxIn = FdTransfer::openPort(rxLine.slavePath());
    fcntl(rxIn, F_SETFL, fcntl(rxIn, F_GETFL) & ~O_NONBLOCK); // rx reads blocking
    int answers[2];
    QCOMPARE(::pipe2(answers, O_CLOEXEC), 0);
    fcntl(answers[0], F_SETFL, O_NONBLOCK);

    QObject relay; // ends the bytes still on their way when the test ends
    // rx is only the bootloader: the probe, the restart command and the wake-ups that come
    // before the first block are the application firmware's, and do not reach it.
    bool blocksStarted = false;
    QSocketNotifier fromUpdater(link.masterFd(), QSocketNotifier::Read);
    connect(&fromUpdater, &QSocketNotifier::activated, &relay, [&] {
        QByteArray bytes = link.readAvailable();
        if (!blocksStarted) {
            const qsizetype soh = bytes.indexOf(wire::SOH);
            if (soh < 0)
                return;
            blocksStarted = true;
            bytes.remove(0, soh);
        }
        QTimer::singleShot(BlockWireTime, &relay, [&rxLine, bytes] { rxLine.write(bytes); });
    });
    QSocketNotifier fromRx(answers[0], QSocketNotifier::Read);
    connect(&fromRx, &QSocketNotifier::activated, &relay, [&] {
        char buffer[256];
        const ssize_t n = ::read(answers[0], buffer, sizeof buffer);
        if (n > 0)
            link.write(QByteArray(buffer, int(n)));
        else if (n == 0)
            fromRx.setEnabled(false);
    });

    // -c CRC-16, -b binary (no line-end conversion), -q no progress on the line.
    std::optional<PeerProcess> receiver;
    receiver.emplace(rx, QStringList{"-c", "-b", "-q", "-t", "10", "image.bin"}, rxIn, answers[1],
                     rxDir.path());
    ::close(rxIn);
    ::close(answers[1]);

    // The window finds the device on the listed port, restarts it into its bootloader, and rx's
    // start request "C" starts the transfer.
    FormSetup setup = TestWindow::quickSetup(profile.path());
    setup.session.transfer.answerTimeoutMs = 2000;
    TestWindow w(setup);
    w.setPorts({link.slavePath()});
    QVERIFY(w.loadFile(hexPath));
    const QByteArray image = w.form->firmware().bytes();
    RecordingDialogs &dialogs = w.dialogs;
    TForm_Base &form = *w.form;

    QTRY_VERIFY_WITH_TIMEOUT(form.isTerminationRequested() ||
                                 !dialogs.texts(RecordingDialogs::Kind::Message).isEmpty(),
                             30000);
    QCOMPARE(dialogs.texts(RecordingDialogs::Kind::Message),
             QStringList{expected::UpdateCompleted});
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("Label_Message"))->text(), expected::Success);
    QCOMPARE(receiver->waitForExit(10000), 0);
    receiver.reset();
    fromRx.setEnabled(false);
    ::close(answers[0]);

    QFile file(rxDir.filePath(QStringLiteral("image.bin")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), image);
}

QTEST_MAIN(TestFormRxPeer)
#include "tst_form_rxpeer.moc"
