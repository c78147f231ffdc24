// The simulated device on a real pseudo-terminal, driven through plain file descriptors: its
// application commands, its wake-up, and whole transfers by the sender with the device's faults.
#include "protocol/wire.h"
#include "protocol/xmodemsender.h"
#include "sim/devicesimulator.h"
#include "sim/fdtransfer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace vostrel;
using Failure = XmodemSender::Failure;
using Mode = SimulatedDevice::Mode;

Q_DECLARE_METATYPE(DeviceSimOptions)

namespace {

constexpr int ShortTimeoutMs = 300; // the sender's answer timeout, shortened for the tests
constexpr int BitsPerByte = 10;     // 8N1

QByteArray makeImage(int blocks, quint32 seed)
{
    QByteArray image(qsizetype(blocks) * 128, 0);
    QRandomGenerator random(seed);
    for (char &c : image)
        c = char(random.bounded(256));
    return image;
}

// Updates the device on `line` as the updater does: the probe and the restart when its
// application runs, then the wake-up and the transfer. `failure`: how the sender ended (None:
// updated).
void update(FdTransfer &line, const QByteArray &image, bool application, Failure &failure)
{
    failure = Failure::NoAnswer;
    if (application) {
        line.write(wire::Probe);
        QCOMPARE(line.read(2, 2000), QByteArray("#%"));
        line.write(QByteArray(wire::RestartCommand) + wire::RestartConfirm);
    }
    QVERIFY(line.waitForStart(wire::WakeUp, 500, 5));
    XmodemSenderConfig config;
    config.answerTimeoutMs = ShortTimeoutMs;
    // The device answers at once on its unpaced line.
    config.minimumAnswerTime = std::chrono::nanoseconds(0);
    XmodemSender sender(image, config);
    line.run(sender);
    failure = sender.failure();
}

// An open slave side that closes itself.
struct Port
{
    explicit Port(const QString &path) : fd(FdTransfer::openPort(path)) {}
    ~Port() { ::close(fd); }
    int fd;
};

} // namespace

class TestDeviceSimulator : public QObject
{
    Q_OBJECT
private slots:
    void applicationAnswersProbeAndRestarts();
    void startsAfterKWakeups_data();
    void startsAfterKWakeups();
    void transfer_data();
    void transfer();
    void commandLine_data();
    void commandLine();
    void badOptionsAreAUsageError_data();
    void badOptionsAreAUsageError();
    void helpAndVersionStartNoDevice_data();
    void helpAndVersionStartNoDevice();
    void adapterPulledAndPluggedInAgain();
    void keptDeviceIsUpdatedAgain();
    void linkNeverTakesAnExistingName();
    void aProgramThatDoesNotReadStallsNothing();
};

void TestDeviceSimulator::applicationAnswersProbeAndRestarts()
{
    DeviceSimulator simulator;
    simulator.start();
    Port port(simulator.portPath());
    FdTransfer line(port.fd);
    line.write(wire::Probe);
    QCOMPARE(line.read(2, 2000), QByteArray("#%"));
    // A wake-up before the restart is not for the application.
    line.write(wire::WakeUp);
    QCOMPARE(line.read(1, 200), QByteArray());
    line.write(wire::RestartCommand);
    line.write(wire::RestartConfirm);
    line.write(wire::WakeUp);
    QCOMPARE(line.read(1, 2000), QByteArray("C"));
    const SimulatedDevice::Stats stats = simulator.stats();
    QCOMPARE(stats.probes, 1);
    QCOMPARE(stats.wakeups, 1);
    QCOMPARE(stats.mode, Mode::Receiving);
}

void TestDeviceSimulator::startsAfterKWakeups_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("wakeupsUntilStart");
    QTest::newRow("first") << 1 << 1;
    QTest::newRow("third") << 3 << 3;
    QTest::newRow("never") << int(DeviceSimOptions::Never) << 0;
}

void TestDeviceSimulator::startsAfterKWakeups()
{
    QFETCH(int, k);
    QFETCH(int, wakeupsUntilStart);
    DeviceSimOptions options;
    options.startInBootloader = true;
    options.startAfterWakeups = k;
    DeviceSimulator simulator(options);
    simulator.start();
    Port port(simulator.portPath());
    FdTransfer line(port.fd);
    int sent = 0;
    bool started = false;
    while (!started && sent < 5) {
        line.write(wire::WakeUp);
        ++sent;
        started = line.read(1, 150).startsWith('C');
    }
    QCOMPARE(started ? sent : 0, wakeupsUntilStart);
}

void TestDeviceSimulator::transfer_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<DeviceSimOptions>("options");
    QTest::addColumn<int>("failure");

    DeviceSimOptions base;
    base.startInBootloader = true;
    QTest::newRow("clean, wrapping") << 300 << base << int(Failure::None);
    DeviceSimOptions paced = base;
    paced.baud = 115200;
    paced.latencyMs = 1;
    QTest::newRow("paced 115200, 1 ms") << 8 << paced << int(Failure::None);
    DeviceSimOptions nak = base;
    nak.nakBlock = 3;
    nak.nakCount = 3;
    QTest::newRow("NAK burst") << 6 << nak << int(Failure::None);
    DeviceSimOptions lost = base;
    lost.loseAckBlock = 2;
    QTest::newRow("lost ACK") << 6 << lost << int(Failure::None);
    DeviceSimOptions late = base;
    late.delayBlock = 4;
    late.delayMs = ShortTimeoutMs + 100;
    QTest::newRow("answer later than the timeout") << 6 << late << int(Failure::None);
    DeviceSimOptions noisy = base;
    noisy.garbageAtBlock = 2;
    noisy.nakEotCount = 2;
    QTest::newRow("garbage, NAK on EOT") << 6 << noisy << int(Failure::None);
    DeviceSimOptions cancel = base;
    cancel.cancelAtBlock = 3;
    QTest::newRow("cancel") << 6 << cancel << int(Failure::Cancelled);
    DeviceSimOptions hangUp = base;
    hangUp.hangUpAtBlock = 3;
    QTest::newRow("hang-up") << 6 << hangUp << int(Failure::Disconnected);
    DeviceSimOptions silent = base;
    silent.silentFromBlock = 1;
    QTest::newRow("silence") << 6 << silent << int(Failure::NoAnswer);
    // A bootloader that says "C" every second until a block reaches it, on a line so slow that
    // block 1 takes longer than that: a "C" crosses block 1, and a NAK follows later.
    DeviceSimOptions repeating = base;
    repeating.repeatStartMs = 1000;
    repeating.baud = 1200;
    repeating.nakBlock = 2;
    QTest::newRow("\"C\" repeated across block 1, NAK later")
        << 3 << repeating << int(Failure::None);
}

void TestDeviceSimulator::transfer()
{
    QFETCH(int, blocks);
    QFETCH(DeviceSimOptions, options);
    QFETCH(int, failure);

    const QByteArray image = makeImage(blocks, quint32(blocks) + quint32(options.nakBlock));
    DeviceSimulator simulator(options);
    simulator.start();
    Port port(simulator.portPath());
    FdTransfer line(port.fd);
    QVERIFY(line.waitForStart(wire::WakeUp, 500, 5));

    XmodemSenderConfig config;
    // Over and above the time a block and its answer take on a paced line.
    const int wireMs =
        options.baud > 0 ? (wire::BlockSize + 1) * BitsPerByte * 1000 / options.baud : 0;
    config.answerTimeoutMs = ShortTimeoutMs + wireMs;
    // An unpaced line answers at once; a paced one no sooner than a block crosses it.
    if (options.baud == 0)
        config.minimumAnswerTime = std::chrono::nanoseconds(0);
    config.maxBlockTries = 4;
    XmodemSender sender(image, config);
    line.run(sender);

    QCOMPARE(int(sender.failure()), failure);
    // The device's thread may still be publishing what it just answered; a silent device never
    // ends its transfer.
    if (failure != int(Failure::NoAnswer))
        QVERIFY(simulator.waitForEnd(2000));
    const SimulatedDevice::Stats stats = simulator.stats();
    if (failure == int(Failure::None)) {
        QCOMPARE(sender.state(), XmodemSender::State::Succeeded);
        QVERIFY(stats.finished());
        QCOMPARE(stats.firmware, image);
        QCOMPARE(stats.image, image);
        QCOMPARE(stats.blocks, blocks);
        // A lost ACK has the block sent again, and so has garbage in front of one. The answer
        // held past the timeout comes together with the one to the block sent again: two ACKs in
        // one read are no answer alone, and the block goes a third time.
        QCOMPARE(stats.duplicates, (options.loseAckBlock ? 1 : 0) + (options.delayBlock ? 2 : 0) +
                                       (options.garbageAtBlock ? 1 : 0));
        // The row with the repeated "C" shows its fault only when one did cross block 1.
        QCOMPARE(stats.repeatedStarts > 0, options.repeatStartMs > 0);
    } else {
        QCOMPARE(sender.state(), XmodemSender::State::Failed);
        QVERIFY(!stats.finished());
        QVERIFY(stats.image != image);
        QVERIFY(!stats.applicationPresent);
    }
}

void TestDeviceSimulator::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("keep"); // --out given
    QTest::addColumn<int>("exitCode");
    QTest::newRow("received") << QStringList{"--nak-block", "2", "--baud", "115200"} << true << 0;
    QTest::newRow("received, not kept") << QStringList() << false << 0;
    QTest::newRow("cancelled") << QStringList{"--cancel-at", "2"} << true << 1;
}

void TestDeviceSimulator::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, keep);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("received.bin"));
    QProcess process;
    process.start(QStringLiteral(VOSTREL_DEVSIM_PATH),
                  arguments + (keep ? QStringList{"--out", out} : QStringList()));
    QVERIFY(process.waitForStarted());
    QVERIFY(process.waitForReadyRead(5000));
    while (!process.canReadLine())
        QVERIFY(process.waitForReadyRead(5000));
    const QString path = QString::fromLocal8Bit(process.readLine()).trimmed().split(u' ').last();
    QVERIFY2(path.startsWith(QStringLiteral("/dev/")), qPrintable(path));

    const QByteArray image = makeImage(4, 7);
    {
        Port port(path);
        FdTransfer line(port.fd);
        Failure failure;
        update(line, image, true, failure);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(failure == Failure::None, exitCode == 0);
        // The image is there as soon as the updater has the last acknowledgement, not when the
        // simulator ends after it.
        if (exitCode == 0 && keep) {
            QFile file(out);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), image);
        }
    }
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    if (exitCode == 0 && keep) {
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
    } else {
        QVERIFY(!QFile::exists(out));
    }
}

void TestDeviceSimulator::badOptionsAreAUsageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--fast"};
    QTest::newRow("not a number") << QStringList{"--nak-block", "two"};
}

void TestDeviceSimulator::badOptionsAreAUsageError()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(QStringLiteral(VOSTREL_DEVSIM_PATH), arguments);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 3);
    QVERIFY(process.readAllStandardError().startsWith("vostrel-devsim: "));
}

// A help or version option answers and ends the program: no device, no link, no file.
void TestDeviceSimulator::helpAndVersionStartNoDevice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("--help") << QStringList{"--help"} << QByteArray("--repeat-start");
    QTest::newRow("-h") << QStringList{"-h"} << QByteArray("--repeat-start");
    QTest::newRow("--help-all") << QStringList{"--help-all"} << QByteArray("--repeat-start");
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray("vostrel-devsim 2");
    QTest::newRow("-v") << QStringList{"-v"} << QByteArray("vostrel-devsim 2");
    QTest::newRow("among other options")
        << QStringList{"--bootloader", "--help-all", "--keep"} << QByteArray("--repeat-start");
}

void TestDeviceSimulator::helpAndVersionStartNoDevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answer);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("received.bin"));
    const QString link = dir.filePath(QStringLiteral("port"));
    QProcess process;
    process.start(QStringLiteral(VOSTREL_DEVSIM_PATH),
                  arguments + QStringList{"--out", out, "--link", link});
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray said = process.readAllStandardOutput();
    QVERIFY2(said.contains(answer), said);
    QVERIFY(!said.contains("simulated device on"));
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo(link).isSymLink());
}

// The lasting name follows the adapter: gone while it is out, back on the new pseudo-terminal.
// A transfer that the pulled adapter broke is taken again from block 1 once it is back.
void TestDeviceSimulator::adapterPulledAndPluggedInAgain()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceSimOptions options;
    options.link = dir.filePath(QStringLiteral("by-id"));
    options.hangUpAtBlock = 2;
    options.replugMs = 200;
    DeviceSimulator simulator(options);
    QCOMPARE(QFileInfo(options.link).symLinkTarget(), simulator.portPath());
    simulator.start();

    // Pulled by hand with the application running: power back starts it again.
    simulator.unplug();
    QVERIFY(simulator.portPath().isEmpty());
    QVERIFY(!QFileInfo(options.link).isSymLink());
    simulator.plugIn();
    QCOMPARE(simulator.plugIns(), 2);
    QCOMPARE(QFileInfo(options.link).symLinkTarget(), simulator.portPath());
    const QByteArray image = makeImage(4, 11);
    Failure failure;
    {
        Port port(options.link);
        FdTransfer line(port.fd);
        update(line, image, true, failure);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(int(failure), int(Failure::Disconnected));
    }
    // The fault pulled the adapter; it comes back by itself.
    QVERIFY(simulator.waitFor(
        [](const SimulatedDevice::Stats &s) { return s.mode == Mode::Bootloader; }, 5000));
    QCOMPARE(simulator.stats().lastEnding, SimulatedDevice::Ending::HungUp);
    QCOMPARE(simulator.plugIns(), 3);
    Port port(options.link);
    FdTransfer line(port.fd);
    line.write(wire::Probe);
    QCOMPARE(line.read(1, 300), QByteArray()); // no application to answer
    update(line, image, false, failure);
    QCOMPARE(int(failure), int(Failure::None));
    QVERIFY(simulator.waitFor([](const SimulatedDevice::Stats &s) { return s.finished(); }, 2000));
    QCOMPARE(simulator.stats().firmware, image);
}

// vostrel-devsim --keep: the device lives on after a broken update and is updated by the next
// one; --out then holds its new firmware, and the program ends on SIGTERM.
void TestDeviceSimulator::keptDeviceIsUpdatedAgain()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("firmware.bin"));
    const QString link = dir.filePath(QStringLiteral("port"));
    QProcess process;
    process.start(QStringLiteral(VOSTREL_DEVSIM_PATH),
                  {"--keep", "--cancel-at", "2", "--link", link, "--out", out});
    QVERIFY(process.waitForStarted());
    auto nextLine = [&process] {
        while (!process.canReadLine())
            if (!process.waitForReadyRead(5000))
                return QByteArray();
        return process.readLine().trimmed();
    };
    QVERIFY(nextLine().startsWith("vostrel-devsim: simulated device on /dev/"));
    const QByteArray image = makeImage(3, 5);
    Port port(link);
    FdTransfer line(port.fd);
    for (const bool first : {true, false}) {
        Failure failure;
        update(line, image, first, failure);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(failure == Failure::None, !first);
        const QByteArray said = nextLine();
        QVERIFY2(said.contains(first ? "cancelled by the bootloader" : "finished"), said);
        QCOMPARE(QFile::exists(out), !first);
    }
    line.write(wire::Probe);
    QCOMPARE(line.read(2, 2000), QByteArray("#%"));
    QFile written(out);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), image);
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestDeviceSimulator::linkNeverTakesAnExistingName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString taken = dir.filePath(QStringLiteral("taken"));
    QFile file(taken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a user's file");
    file.close();
    QProcess process;
    process.start(QStringLiteral(VOSTREL_DEVSIM_PATH), {"--link", taken});
    QVERIFY(process.waitForFinished(5000));
    // No transfer failed (1): there was no device to update.
    QCOMPARE(process.exitCode(), 3);
    QVERIFY(process.readAllStandardError().contains("cannot make the link"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a user's file"));
}

// Another program had the line open and wrote to the device without reading its answers: the
// device neither spins nor stops answering once that program is gone. (Its answers filled the
// pseudo-terminal, and the write that waited for room was answered at once with a hang-up.)
void TestDeviceSimulator::aProgramThatDoesNotReadStallsNothing()
{
    DeviceSimulator simulator;
    simulator.start();
    {
        Port holder(simulator.portPath());
        FdTransfer line(holder.fd);
        const QByteArray probes = QByteArray(wire::Probe).repeated(500);
        for (int k = 0; k < 32; ++k) {
            line.write(probes);
            QTest::qWait(5);
        }
        // Its answers wait on the line, which nobody reads.
        QTRY_COMPARE_WITH_TIMEOUT(simulator.stats().probes, 16000, 10000);
    }
    QVERIFY(simulator.waitFor([](const SimulatedDevice::Stats &s) { return !s.lineOpen; }, 2000));
    const std::chrono::nanoseconds before = simulator.cpuTime();
    QTest::qWait(1000);
    // An idle device wakes a few times a second at most.
    QVERIFY2(simulator.cpuTime() - before < std::chrono::milliseconds(100),
             qPrintable(QString::number((simulator.cpuTime() - before).count() / 1e6) + " ms"));
    Port port(simulator.portPath());
    FdTransfer line(port.fd);
    line.discardInput();
    line.write(wire::Probe);
    QCOMPARE(line.read(2, 2000), QByteArray("#%"));
}

QTEST_GUILESS_MAIN(TestDeviceSimulator)
#include "tst_devicesimulator.moc"
