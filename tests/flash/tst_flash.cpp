// vostrel-flash as a technician runs it, against several simulated devices at once, each on its
// own pseudo-terminal: whole racks updated, faulty devices among good ones, JSON output, firmware
// that must not be sent, a download from a loopback server, the port list of a fake sysfs tree,
// ports that do not open, and Ctrl-C in the middle of the transfers.
#include "buildsettings.h"
#include "firmware/firmwareimage.h"
#include "firmware/hexrecordwriter.h"
#include "flash/checkrun.h"
#include "linetracefile.h"
#include "protocol/wire.h"
#include "protocol/xmodemsender.h"
#include "serial/portopenfailure.h"
#include "sim/demofirmware.h"
#include "sim/devicesimulator.h"
#include "sim/loopbackhttpserver.h"
#include "sim/ptypair.h"
#include "testfirmware.h"
#include "update/devicesession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vostrel;

Q_DECLARE_METATYPE(DeviceSimOptions)

namespace {

constexpr int RunLimitMs = 60000;
constexpr int PollMs = 10;
// 24 blocks: past the first few, short enough for a suite on a busy machine.
constexpr qint64 FirmwareBytes = 24 * 128 - 50;
// Long enough at 115200 baud to be interrupted in the middle.
constexpr qint64 LongFirmwareBytes = 160 * 128;

// Where a device never answers the probe nor the wake-up, the tool is told to wait 300 ms for the
// probe's answer and to wake every 30 ms, instead of 2 s and 500 ms (12 s in all per run).
QStringList quickSilence(const QStringList &arguments)
{
    return QStringList{"--probe-timeout-ms", "300", "--tick-ms", "30"} + arguments;
}

struct Run
{
    int exitCode = -1; // -1: ended by a signal, or still running at the limit
    bool timedOut = false;
    QByteArray out;
    QByteArray err;
};

// Runs vostrel-flash to its end while the event loop turns (the loopback server answers meanwhile).
// When `signalWhen` is given, the program gets `signalNumber` once its output so far satisfies it.
// An answer counts from the moment the block is written: most simulated devices here answer at
// once on an unpaced line (runFlashOnLine keeps the product's minimum, a block's time on the
// wire).
Run runFlashOnLine(const QStringList &arguments,
                   const std::function<bool(const QByteArray &out)> &signalWhen = {},
                   int signalNumber = SIGINT, const QString &workingFolder = {})
{
    QProcess process;
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(QStringLiteral(VOSTREL_FLASH_PATH), arguments);
    Run run;
    if (!process.waitForStarted())
        return run;
    bool signalled = false;
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < RunLimitMs) {
        QTest::qWait(PollMs);
        run.out += process.readAllStandardOutput();
        if (signalWhen && !signalled && signalWhen(run.out)) {
            ::kill(pid_t(process.processId()), signalNumber);
            signalled = true;
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        run.timedOut = true;
        return run;
    }
    run.out += process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

Run runFlash(const QStringList &arguments,
             const std::function<bool(const QByteArray &out)> &signalWhen = {},
             int signalNumber = SIGINT, const QString &workingFolder = {})
{
    return runFlashOnLine(QStringList{"--minimum-answer-ms", "0"} + arguments, signalWhen,
                          signalNumber, workingFolder);
}

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning("not a JSON object: %s", line.constData());
            return {};
        }
        objects.append(document.object());
    }
    return objects;
}

QList<QJsonObject> eventsOf(const QList<QJsonObject> &objects, const QString &port,
                            const QString &event)
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : objects)
        if (o.value("port").toString() == port && o.value("event").toString() == event)
            out.append(o);
    return out;
}

// The firmware as the maker ships it (.plv under the build's passphrase) and as plain Intel HEX,
// in a temporary folder, with the image the window's loader builds from it.
struct Firmware
{
    explicit Firmware(qint64 bytes, quint32 seed = 7)
    {
        hex = DemoFirmware::makeHex(bytes, seed);
        plv = DemoFirmware::encodePlv(hex, QByteArray(build::FirmwarePassphrase));
        image = DemoFirmware::loadPlv(plv, QByteArray(build::FirmwarePassphrase));
        write(QStringLiteral("firmware.plv"), plv);
        write(QStringLiteral("firmware.hex"), hex);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir;
    QByteArray hex;
    QByteArray plv;
    QByteArray image;
};

struct Devices
{
    explicit Devices(const QList<DeviceSimOptions> &options)
    {
        for (const DeviceSimOptions &o : options) {
            all.push_back(std::make_unique<DeviceSimulator>(o));
            all.back()->start();
            ports.append(all.back()->portPath());
        }
    }
    DeviceSimulator &operator[](int i) { return *all[std::size_t(i)]; }

    std::vector<std::unique_ptr<DeviceSimulator>> all;
    QStringList ports;
};

DeviceSimOptions inBootloader(int startAfterWakeups = 1)
{
    DeviceSimOptions o;
    o.startInBootloader = true;
    o.startAfterWakeups = startAfterWakeups;
    return o;
}

DeviceSimOptions faulty(int DeviceSimOptions::*fault, int block)
{
    DeviceSimOptions o;
    o.*fault = block;
    return o;
}

} // namespace

class TestFlash : public QObject
{
    Q_OBJECT
private slots:
    void updatesEveryDeviceAtOnce();
    void peersOfNoiseAreNeverUpdated();
    void faultyDevicesFailAloneInJson();
    void firmwareThatFailsIsNeverSent_data();
    void firmwareThatFailsIsNeverSent();
    void firmwareMessagesSayWhatWentWrong_data();
    void firmwareMessagesSayWhatWentWrong();
    void pinnedFirmwareIsSentAndNamed();
    void silentDeviceFailsAsSoonAsAsked();
    void extendedAddressIsWarnedOf();
    void downloadIsReportedAsItGoes();
    void downloadsAndUpdatesEveryFtdiPort();
    void unreachableBuiltInAddressSaysWhatToDo();
    void portsThatDoNotOpenSayWhy();
    void oneDeviceGivenTwiceIsRefused_data();
    void oneDeviceGivenTwiceIsRefused();
    void everyNameOfAPortIsOneDevice_data();
    void everyNameOfAPortIsOneDevice();
    void recordNamesTheDeviceFileItOpened();
    void portOpenInAnotherProgramIsBusy_data();
    void portOpenInAnotherProgramIsBusy();
    void noAnswerNamesTheOtherProgramsOnTheLine();
    void exclusiveModeLeftBehindIsSaid();
    void interruptCancelsEveryTransfer_data();
    void interruptCancelsEveryTransfer();
    void closedOutputLosesNothing_data();
    void closedOutputLosesNothing();
    void interruptBeforeAnyPortIsTouched_data();
    void interruptBeforeAnyPortIsTouched();
    void brokenUpdateIsFinishedByTheNextRun_data();
    void brokenUpdateIsFinishedByTheNextRun();
    void rackWithBrokenUpdatesIsFinishedByTheNextRun();
    void terminalGetsTheLiveDisplayUnlessDumb_data();
    void terminalGetsTheLiveDisplayUnlessDumb();
    void linesArriveAsTheyAreWritten_data();
    void linesArriveAsTheyAreWritten();
    void helpDocumentsTheInterface();
    void traceHoldsEveryByteOnTheLine();
    void replayAnswersAsTheTracedDevice();
    void replayOfTheRecordedNoisyUpdate();
    void checkSaysWhatIsOnEachPort();
};

void TestFlash::updatesEveryDeviceAtOnce()
{
    Firmware firmware(FirmwareBytes);
    DeviceSimOptions noisy;
    noisy.nakBlock = 2;
    noisy.nakCount = 3;
    noisy.loseAckBlock = 5;
    // One device still sits in its bootloader after an interrupted update: it never answers the
    // probe and is woken directly.
    Devices devices({{}, {}, noisy, inBootloader()});
    const QString log = firmware.path("updates.log");
    const Run run = runFlash(QStringList{"--file", firmware.path("firmware.plv"), "--log", log} +
                             devices.ports);
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    for (int i = 0; i < devices.ports.size(); ++i) {
        QVERIFY(devices[i].stats().finished());
        QCOMPARE(devices[i].stats().image, firmware.image);
    }
    QCOMPARE(devices[3].stats().probes, 0);
    QVERIFY2(run.out.contains("Summary: 4 of 4 updated"), run.out);
    // Each block sent again is said as it happens.
    QVERIFY2(run.out.contains(devices.ports[2].toUtf8() +
                              ": the device rejected block 2, trying again (2 of 10)\n"),
             run.out);
    // Without a station too, every update has its line in the log.
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QJsonObject> lines = jsonLines(file.readAll());
    QCOMPARE(lines.size(), 4);
    QStringList logged;
    for (const QJsonObject &line : lines) {
        QCOMPARE(line.value("result").toString(), QString("updated"));
        logged.append(line.value("port").toString());
    }
    logged.sort();
    QStringList ports = devices.ports;
    ports.sort();
    QCOMPARE(logged, ports);
}

// Another device on the bench that only sends data, or one that answers before it could have
// received a block, is never taken for an updated Vostrel: on a rack of such peers (at the
// product's minimum answer time, a block's time on the wire) only the honest device, on a line
// paced like the real one, is updated. (A bootloader that ACKs a block as soon as it begins fails
// by the answer timeout, ten times 10 s; the engine's tests and the window's show it.)
void TestFlash::peersOfNoiseAreNeverUpdated()
{
    Firmware firmware(8 * 128);
    QList<DeviceSimOptions> options;
    DeviceSimOptions honest;
    honest.baud = 115200;
    options.append(honest);
    for (const DeviceSimOptions::Noise noise :
         {DeviceSimOptions::Noise::Random, DeviceSimOptions::Noise::RandomWithoutNakCan,
          DeviceSimOptions::Noise::AckFlood}) {
        for (quint32 seed = 1; seed <= 3; ++seed) {
            DeviceSimOptions peer;
            peer.noise = noise;
            peer.noiseSeed = seed;
            options.append(peer);
        }
    }
    Devices devices(options);
    const Run run = runFlashOnLine(quickSilence(
        QStringList{"--json", "--file", firmware.path("firmware.plv")} + devices.ports));
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(run.out);
    QCOMPARE(eventsOf(objects, devices.ports.first(), "done").size(), 1);
    QCOMPARE(devices[0].stats().firmware, firmware.image);
    for (int i = 1; i < devices.ports.size(); ++i) {
        QVERIFY2(eventsOf(objects, devices.ports[i], "done").isEmpty(), qPrintable(run.out));
        QCOMPARE(eventsOf(objects, devices.ports[i], "failed").size(), 1);
        QCOMPARE(devices[i].stats().blocks, 0);
    }
    QVERIFY(!objects.isEmpty());
    QCOMPARE(objects.last().value("updated").toInt(), 1);
}

void TestFlash::faultyDevicesFailAloneInJson()
{
    Firmware firmware(FirmwareBytes);
    // Two good devices, one that cancels, one that hangs up, and one that answers nothing at
    // all, neither the probe nor the wake-up.
    Devices devices({{},
                     faulty(&DeviceSimOptions::cancelAtBlock, 3),
                     faulty(&DeviceSimOptions::hangUpAtBlock, 3),
                     inBootloader(DeviceSimOptions::Never),
                     {}});
    const QStringList reasons{{},
                              XmodemSender::CancelledText,
                              XmodemSender::DisconnectedText,
                              DeviceSession::NoAnswerReason,
                              {}};
    const Run run = runFlash(quickSilence(
        QStringList{"--json", "--file", firmware.path("firmware.hex")} + devices.ports));
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(run.out);
    QVERIFY(!objects.isEmpty());
    QCOMPARE(objects.first().value("event").toString(), QString("firmware"));
    QCOMPARE(objects.first().value("blocks").toInt(), int(firmware.image.size() / 128));

    const QJsonObject summary = objects.last();
    QCOMPARE(summary.value("event").toString(), QString("summary"));
    QCOMPARE(summary.value("updated").toInt(), 2);
    const QJsonArray results = summary.value("ports").toArray();
    QCOMPARE(results.size(), devices.ports.size());
    const int total = int(firmware.image.size() / 128);
    for (int i = 0; i < devices.ports.size(); ++i) {
        const QString port = devices.ports[i];
        const bool good = reasons[i].isEmpty();
        QCOMPARE(eventsOf(objects, port, "opened").size(), 1);
        QCOMPARE(eventsOf(objects, port, "probe-reply").size(), i == 3 ? 0 : 1);
        QCOMPARE(eventsOf(objects, port, "bootloader").size(), i == 3 ? 0 : 1);
        const QList<QJsonObject> progress = eventsOf(objects, port, "progress");
        if (i != 3) {
            QVERIFY(!progress.isEmpty());
            QCOMPARE(progress.last().value("total").toInt(), total);
            QCOMPARE(progress.last().value("blocks").toInt(), good ? total : 2);
        }
        QCOMPARE(eventsOf(objects, port, "done").size(), good ? 1 : 0);
        const QList<QJsonObject> failed = eventsOf(objects, port, "failed");
        QCOMPARE(failed.size(), good ? 0 : 1);
        if (!good)
            QCOMPARE(failed.first().value("reason").toString(), reasons[i]);

        const QJsonObject result = results[i].toObject();
        QCOMPARE(result.value("port").toString(), port);
        QCOMPARE(result.value("result").toString(), QString(good ? "updated" : "failed"));
        QCOMPARE(result.value("reason").toString(), reasons[i]);
        if (good)
            QCOMPARE(devices[i].stats().image, firmware.image);
    }
}

void TestFlash::firmwareThatFailsIsNeverSent_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("message");
    QTest::newRow("checksum error") << "bad.hex" << QStringList() << "checks at line 3";
    QTest::newRow("wrong passphrase")
        << "firmware.plv" << QStringList{"--passphrase-file", "wrong.txt"}
        << "checks at line 1 (Format error in .hex file, line 1); a wrong passphrase gives "
           "this too";
    QTest::newRow("plain file read as encrypted")
        << "firmware.hex" << QStringList{"--encrypted"} << "firmware.hex";
    QTest::newRow("no such file") << "missing.hex" << QStringList() << "missing.hex";
    QTest::newRow("empty passphrase file")
        << "firmware.plv" << QStringList{"--passphrase-file", "empty.txt"} << "empty";
    // An update without a single block would restart the device into its bootloader and leave
    // it there: an empty image is never sent.
    QTest::newRow("empty file")
        << "empty.hex" << QStringList()
        << "empty.hex failed the loader's checks at line 1 (No end-of-file record";
    // A file whose end was lost is never sent as if it were the firmware.
    QTest::newRow("cut short at a line boundary")
        << "cut.plv" << QStringList() << "the file is cut short, or was not written whole";
    QTest::newRow("data under an extended address, --strict")
        << "high.hex" << QStringList{"--strict"}
        << "high.hex: extended address records are ignored: the image starts at 0; --strict "
           "refuses such a file";
    QTest::newRow("only the end-of-file record")
        << "eof.plv" << QStringList() << "eof.plv holds no data record";
    // Files that never end or are far too large are refused before a byte is read.
    QTest::newRow("/dev/zero") << "/dev/zero" << QStringList() << "is not a regular file";
    QTest::newRow("FIFO") << "fifo.hex" << QStringList() << "is not a regular file";
    QTest::newRow("sparse file of 4 GiB")
        << "huge.hex" << QStringList() << "more than any firmware file";
    QTest::newRow("passphrase file /dev/zero")
        << "firmware.plv" << QStringList{"--passphrase-file", "/dev/zero"} << "longer than";
    QTest::newRow("file and URL") << "firmware.plv"
                                  << QStringList{"--url", "http://127.0.0.1:9/x.plv"} << "--url";
    QTest::newRow("unknown option") << "firmware.plv" << QStringList{"--fast"} << "fast";
    // A local file is --file's, with its checks; a URL is http or https.
    QTest::newRow("--url file://")
        << "" << QStringList{"--url", "file:///etc/passwd"}
        << "--url takes an http or https address, not file:///etc/passwd; a local file is "
           "--file's";
    QTest::newRow("--url of a path")
        << "" << QStringList{"--url", "/tmp/vostrel.plv"}
        << "--url takes an http or https address, not /tmp/vostrel.plv";
    QTest::newRow("--url ftp://") << "" << QStringList{"--url", "ftp://127.0.0.1/vostrel.plv"}
                                  << "--url takes an http";
    QTest::newRow("--list with ports") << "firmware.plv" << QStringList{"--list"} << "--list";
    QTest::newRow("--count without --watch")
        << "firmware.plv" << QStringList{"--count", "3"} << "--count is a station's";
    QTest::newRow("--count that is no number")
        << "firmware.plv" << QStringList{"--watch", "--count", "many"}
        << "--count takes a whole number from 1 to 100000, not many";
    // Usage answers that say what is wrong, before anything is read.
    QTest::newRow("--file twice") << "firmware.plv" << QStringList{"--file", "other.plv"}
                                  << "--file is given 2 times: give it once";
    QTest::newRow("an empty --url")
        << "firmware.plv" << QStringList{"--url", ""} << "--url is given an empty <URL>";
    QTest::newRow("an empty --log")
        << "firmware.plv" << QStringList{"--log", ""} << "--log is given an empty <FILE>";
    QTest::newRow("--log twice") << "firmware.plv"
                                 << QStringList{"--log", "a.txt", "--log", "b.txt"}
                                 << "--log is given 2 times";
    QTest::newRow("a passphrase file that is a folder")
        << "firmware.plv" << QStringList{"--passphrase-file", "folder.txt"}
        << "passphrase file FOLDER is a folder, not a file";
    QTest::newRow("a port given twice that does not exist")
        << "firmware.plv" << QStringList{"/dev/ttyUSB99", "/dev/ttyUSB99"}
        << "PORT /dev/ttyUSB99 is given twice: give each port once";
    QTest::newRow("a port given twice in two ways that does not exist")
        << "firmware.plv" << QStringList{"ttyUSB99", "/dev/ttyUSB99"}
        << "ttyUSB99 and /dev/ttyUSB99 name one port, given twice: give each port once";
    QTest::newRow("--tries 0") << "firmware.plv" << QStringList{"--tries", "0"}
                               << "--tries takes a whole number from 1 to 100, not 0";
    QTest::newRow("--block-timeout shorter than a block's way")
        << "firmware.plv" << QStringList{"--block-timeout", "5"}
        << "--block-timeout takes a whole number from 100 to 600000, not 5";
    // The line's trace and the check.
    QTest::newRow("--trace-max-mib 0") << "firmware.plv" << QStringList{"--trace-max-mib", "0"}
                                       << "--trace-max-mib takes a whole number from 1 to 65536, "
                                          "not 0";
    QTest::newRow("a trace that is a folder")
        << "firmware.plv" << QStringList{"--trace", "folder.txt"} << "cannot open the trace FOLDER";
    QTest::newRow("--check with --watch") << "firmware.plv" << QStringList{"--check", "--watch"}
                                          << "--check excludes --list and --watch";
}

void TestFlash::firmwareThatFailsIsNeverSent()
{
    QFETCH(QString, file);
    QFETCH(QStringList, extra);
    QFETCH(QString, message);
    Firmware firmware(FirmwareBytes);
    QByteArray bad = firmware.hex;
    const qsizetype third = bad.indexOf('\n', bad.indexOf('\n') + 1) + 1;
    bad[third + 9] = bad[third + 9] == '0' ? '1' : '0';
    firmware.write("bad.hex", bad);
    firmware.write("wrong.txt", "Wrong\n");
    firmware.write("empty.txt", "");
    firmware.write("empty.hex", "");
    QVERIFY(QDir(firmware.dir.path()).mkdir("folder.txt"));
    message.replace("FOLDER", firmware.path("folder.txt"));
    firmware.write("eof.plv", DemoFirmware::encodePlv(":00000001FF\r\n",
                                                      QByteArray(build::FirmwarePassphrase)));
    firmware.write("cut.plv", firmware.plv.left(firmware.plv.chopped(2).lastIndexOf("\r\n") + 2));
    firmware.write("high.hex", ":020000040800F2\r\n" + firmware.hex);
    QVERIFY(testfirmware::makeNonFirmwareFile(firmware.path("fifo.hex"), "fifo"));
    QVERIFY(testfirmware::makeNonFirmwareFile(firmware.path("huge.hex"), "sparse"));
    for (QString &argument : extra)
        if (argument.endsWith(".txt"))
            argument = firmware.path(argument);

    Pty first, second;
    const QString path = file.startsWith('/') ? file : firmware.path(file);
    const QStringList source = file.isEmpty() ? QStringList() : QStringList{"--file", path};
    const Run run = runFlash(source + extra + QStringList{first.slavePath(), second.slavePath()});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(first.readAvailable(), QByteArray());
    QCOMPARE(second.readAvailable(), QByteArray());
}

// What went wrong with the firmware is said in words that lead to the fix, on standard error and,
// with --json, as the last event on standard output; nothing is sent.
void TestFlash::firmwareMessagesSayWhatWentWrong_data()
{
    QTest::addColumn<QStringList>("arguments"); // FIRMWARE, URL and HASH stand for their values
    QTest::addColumn<QString>("message");
    QTest::newRow("a .plv file under another name")
        << QStringList{"--file", "fw.bin.txt"}
        << "fw.bin.txt failed the loader's checks at line 1 (Format error in .hex file, line 1); "
           "it looks encrypted (its first line is Base64, not Intel HEX): --encrypted reads it so";
    // A reason phrase that would set the terminal's title and paint its own "updated".
    QTest::newRow("a server's words that act on a terminal")
        << QStringList{"--url", "HOSTILE"}
        << "the download from HOSTILE failed: Server answered with HTTP status 404 "
           "\\x1b]0;owned\\x07\\x1b[2K";
    QTest::newRow("a web page from the server")
        << QStringList{"--url", "URL"}
        << "the server sent a web page (HTML) for URL, not a firmware file";
    // The server's close ended the body at a line boundary: as far as HTTP can tell the whole
    // file, yet no end-of-file record.
    QTest::newRow("a download cut short")
        << QStringList{"--url", "CUT"}
        << "CUT failed the loader's checks at line 3 (No end-of-file record at the end of .hex "
           "file, line 3): the file is cut short";
    QTest::newRow("a passphrase for a plain file, which fails")
        << QStringList{"--file", "bad.hex", "--passphrase-file", "FIRMWARE"}
        << "warning: --passphrase-file is not used: bad.hex is read as plain Intel HEX";
    QTest::newRow("another build than the released one")
        << QStringList{"--file", "FIRMWARE", "--expect-sha256", QString(64, 'a')}
        << "FIRMWARE is not the expected firmware: its image has SHA-256 HASH, not " +
               QString(64, 'a') + "; nothing was sent";
    // The file's own SHA-256 is not the image's.
    QTest::newRow("the file's SHA-256 pinned")
        << QStringList{"--file", "FIRMWARE", "--expect-sha256", "FILEHASH"}
        << "FIRMWARE is not the expected firmware: its image has SHA-256 HASH, not FILEHASH; "
           "nothing was sent (FILEHASH is the SHA-256 of the file itself: --expect-sha256 pins "
           "the image's, which plvtool image prints)";
    QTest::newRow("a SHA-256 that is none")
        << QStringList{"--file", "FIRMWARE", "--expect-sha256", "abc"}
        << "--expect-sha256 takes the SHA-256 of the image: 64 hexadecimal digits";
}

void TestFlash::firmwareMessagesSayWhatWentWrong()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Firmware firmware(FirmwareBytes);
    firmware.write("fw.bin.txt", firmware.plv);
    QByteArray bad = firmware.hex;
    bad[bad.indexOf('\n') - 3] = bad[bad.indexOf('\n') - 3] == '0' ? '1' : '0';
    firmware.write("bad.hex", bad);
    LoopbackHttpServer server;
    server.serve("/page.plv", 200,
                 "\xEF\xBB\xBF<!DOCTYPE html>\n<html><body>Sign in</body></html>\n");
    const QString url = server.url("/page.plv").toString();
    server.serveRaw("/hostile.plv", "HTTP/1.1 404 \x1b]0;owned\x07\x1b[2K\x1b[32mupdated" +
                                        QByteArray(20000, 'x') + "\r\nContent-Length: 0\r\n\r\n");
    const QString hostile = server.url("/hostile.plv").toString();
    const qsizetype secondLineEnd = firmware.plv.indexOf("\r\n", firmware.plv.indexOf("\r\n") + 2);
    const QByteArray twoLines = firmware.plv.left(secondLineEnd + 2);
    server.serveRaw("/cut.plv", "HTTP/1.0 200 OK\r\n\r\n" + twoLines);
    const QString cut = server.url("/cut.plv").toString();
    const QString sha = FirmwareImage::sha256Of(firmware.image);
    const QString fileSha = FirmwareImage::sha256Of(firmware.plv);
    for (QString &argument : arguments) {
        if (argument == "FILEHASH")
            argument = fileSha;
        else if (argument == "FIRMWARE")
            argument = firmware.path("firmware.plv");
        else if (argument == "URL")
            argument = url;
        else if (argument == "HOSTILE")
            argument = hostile;
        else if (argument == "CUT")
            argument = cut;
        else if (argument.endsWith(".txt") || argument.endsWith(".hex"))
            argument = firmware.path(argument);
    }
    message.replace("FIRMWARE", firmware.path("firmware.plv"))
        .replace("URL", url)
        .replace("HOSTILE", hostile)
        .replace("CUT", cut)
        .replace("FILEHASH", fileSha)
        .replace("HASH", sha)
        .replace("fw.bin.txt", firmware.path("fw.bin.txt"))
        .replace("bad.hex", firmware.path("bad.hex"));
    Pty port;
    for (const bool json : {false, true}) {
        const Run run = runFlash((json ? QStringList{"--json"} : QStringList()) + arguments +
                                 QStringList{port.slavePath()});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err);
        // Outside text never reaches the terminal as it came, nor at any length.
        QVERIFY2(!run.err.contains('\x1b') && run.err.size() < 2000, run.err);
        if (json) {
            // A script that reads the events sees why nothing happened.
            const QJsonObject last = jsonLines(run.out).value(jsonLines(run.out).size() - 1);
            QCOMPARE(last.value("event").toString(), QString("error"));
            QVERIFY2(run.err.endsWith(last.value("message").toString().toUtf8() + '\n'), run.err);
        }
    }
    QCOMPARE(port.readAvailable(), QByteArray());
}

// Data under an extended address is sent as the loader's rule has it (from 0), after a warning on
// standard error and, with --json, an event before the firmware's.
void TestFlash::extendedAddressIsWarnedOf()
{
    Firmware firmware(FirmwareBytes);
    firmware.write("high.hex", ":020000040800F2\r\n" + firmware.hex);
    Devices devices({DeviceSimOptions()});
    const Run run = runFlash({"--json", "--file", firmware.path("high.hex"), devices.ports[0]});
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QVERIFY2(run.err.contains("vostrel-flash: warning: extended address records are ignored: the "
                              "image starts at 0\n"),
             run.err);
    const QList<QJsonObject> events = jsonLines(run.out);
    QCOMPARE(events.value(0).value("event").toString(), QString("warning"));
    QCOMPARE(events.value(0).value("message").toString(),
             QString("extended address records are ignored: the image starts at 0"));
    QCOMPARE(events.value(1).value("event").toString(), QString("firmware"));
    QCOMPARE(devices[0].stats().image, firmware.image);
}

// A release pins its image: the right firmware is sent, and the firmware event names its SHA-256.
void TestFlash::pinnedFirmwareIsSentAndNamed()
{
    Firmware firmware(FirmwareBytes);
    Devices devices({DeviceSimOptions()});
    const QString sha = FirmwareImage::sha256Of(firmware.image);
    const Run run = runFlash({"--json", "--file", firmware.path("firmware.plv"), "--expect-sha256",
                              sha.toUpper(), devices.ports[0]});
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QCOMPARE(jsonLines(run.out).first().value("sha256").toString(), sha);
    QCOMPARE(devices[0].stats().firmware, firmware.image);
    // Plain lines name it too.
    const Run plain = runFlash({"--file", firmware.path("firmware.plv"), devices.ports[0]});
    QVERIFY2(plain.out.startsWith("Firmware: " + QByteArray::number(firmware.image.size() / 128) +
                                  " blocks of 128 bytes from " +
                                  firmware.path("firmware.plv").toUtf8() + ", SHA-256 " +
                                  sha.toUtf8() + '\n'),
             plain.out);
}

// A device that goes silent fails after the tries and the answer timeout the technician asked for
// (by default 10 of 10 s), both said in the firmware event and the log; the failure says how far
// the transfer got.
void TestFlash::silentDeviceFailsAsSoonAsAsked()
{
    Firmware firmware(FirmwareBytes);
    const int total = int(firmware.image.size() / 128);
    Devices devices({faulty(&DeviceSimOptions::silentFromBlock, 3), DeviceSimOptions()});
    const QString log = firmware.path("updates.log");
    const Run run = runFlash(QStringList{"--json", "--file", firmware.path("firmware.plv"), "--log",
                                         log, "--block-timeout", "300", "--tries", "2"} +
                             devices.ports);
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(run.out);
    const QJsonObject first = objects.value(0);
    QCOMPARE(first.value("event").toString(), QString("firmware"));
    QCOMPARE(first.value("block_timeout_ms").toInt(), 300);
    QCOMPARE(first.value("tries").toInt(), 2);
    const QList<QJsonObject> retries = eventsOf(objects, devices.ports[0], "retry");
    QCOMPARE(retries.size(), 1);
    QCOMPARE(retries.first().value("block").toInt(), 3);
    QCOMPARE(retries.first().value("of").toInt(), 2);
    const QList<QJsonObject> failed = eventsOf(objects, devices.ports[0], "failed");
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().value("seconds").toDouble() < 5, qPrintable(run.out));
    QCOMPARE(failed.first().value("acknowledged").toInt(), 2);
    QCOMPARE(failed.first().value("total").toInt(), total);
    const QJsonObject summary = objects.last();
    QCOMPARE(summary.value("ports")[0].toObject().value("acknowledged").toInt(), 2);
    QCOMPARE(summary.value("ports")[1].toObject().value("acknowledged").toInt(), total);
    // The record of each update: how it was sent, and how far it got.
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (const QJsonObject &line : jsonLines(file.readAll())) {
        QCOMPARE(line.value("block_timeout_ms").toInt(), 300);
        QCOMPARE(line.value("tries").toInt(), 2);
        const bool updated = line.value("result").toString() == "updated";
        QCOMPARE(line.value("acknowledged").toInt(), updated ? total : 2);
    }
    // Without the options, the transfer's own.
    const Run defaults =
        runFlash({"--json", "--file", firmware.path("firmware.plv"), devices.ports[1]});
    QCOMPARE(jsonLines(defaults.out).value(0).value("block_timeout_ms").toInt(), 10000);
    QCOMPARE(jsonLines(defaults.out).value(0).value("tries").toInt(), 10);
}

// A server that never answers: the download says so as it waits, and how long it has waited.
void TestFlash::downloadIsReportedAsItGoes()
{
    LoopbackHttpServer server;
    server.stall("/slow.plv");
    Pty port;
    const auto waitedLong = [](const QByteArray &out) {
        for (const QJsonObject &o : jsonLines(out.left(out.lastIndexOf('\n') + 1)))
            if (o.value("event").toString() == "download" && o.value("idle").toDouble() >= 5)
                return true;
        return false;
    };
    const Run run = runFlash(
        {"--json", "--url", server.url("/slow.plv").toString(), port.slavePath()}, waitedLong);
    QCOMPARE(run.exitCode, 130);
    const QList<QJsonObject> events = jsonLines(run.out);
    QVERIFY(events.size() >= 2);
    QCOMPARE(events.first().value("event").toString(), QString("download"));
    QCOMPARE(events.first().value("state").toString(), QString("connecting"));
    // Until the interruption, the last event.
    QCOMPARE(events.last().value("event").toString(), QString("interrupted"));
    const QJsonObject waited = events.value(events.size() - 2);
    QCOMPARE(waited.value("state").toString(), QString("connecting"));
    QVERIFY(waited.value("idle").toDouble() >= 5);
    QCOMPARE(port.readAvailable(), QByteArray());
}

void TestFlash::downloadsAndUpdatesEveryFtdiPort()
{
    namespace fs = std::filesystem;
    Firmware firmware(FirmwareBytes);
    LoopbackHttpServer server;
    server.serve("/uploads/vostrel.plv", 200, firmware.plv);
    Devices devices({{}, {}});
    Pty native; // an FTDI port only is updated: this one must hear nothing

    // A computer with two FTDI adapters, a native port and a virtual terminal; its device files
    // lead to the simulated devices.
    const fs::path root = firmware.path("computer").toStdString();
    const fs::path sysfs = root / "sys", dev = root / "dev";
    const QList<std::pair<std::string, std::string>> ttys{
        {"ttyUSB0", "ftdi_sio"}, {"ttyUSB1", "ftdi_sio"}, {"ttyS0", "serial8250"}, {"tty0", ""}};
    const QStringList targets{devices.ports[0], devices.ports[1], native.slavePath(), {}};
    fs::create_directories(dev);
    for (int i = 0; i < ttys.size(); ++i) {
        const auto &[name, driver] = ttys[i];
        fs::create_directories(sysfs / name / "device");
        if (!driver.empty())
            fs::create_directory_symlink("../../../bus/usb-serial/drivers/" + driver,
                                         sysfs / name / "device" / "driver");
        if (!targets[i].isEmpty())
            fs::create_symlink(targets[i].toStdString(), dev / name);
    }
    const QStringList roots{"--sysfs-root", QString::fromStdString(sysfs.string()), "--dev-root",
                            QString::fromStdString(dev.string())};
    const QString usb0 = QString::fromStdString((dev / "ttyUSB0").string());
    const QString usb1 = QString::fromStdString((dev / "ttyUSB1").string());
    const QString s0 = QString::fromStdString((dev / "ttyS0").string());

    const Run list = runFlash(QStringList{"--list"} + roots);
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts),
             QStringList({s0 + "  native", usb0 + "  FTDI", usb1 + "  FTDI"}));

    const Run run = runFlash(
        QStringList{"--json", "--url", server.url("/uploads/vostrel.plv").toString()} + roots);
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QCOMPARE(server.requestCount("/uploads/vostrel.plv"), 1);
    const QJsonArray results = jsonLines(run.out).last().value("ports").toArray();
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].toObject().value("port").toString(), usb0);
    QCOMPARE(results[1].toObject().value("port").toString(), usb1);
    QCOMPARE(devices[0].stats().image, firmware.image);
    QCOMPARE(devices[1].stats().image, firmware.image);
    QCOMPARE(native.readAvailable(), QByteArray());

    // --check without PORT looks at every FTDI port too, and at no other: the new firmware runs.
    const Run check = runFlash(QStringList{"--check"} + roots);
    QVERIFY2(check.exitCode == 0, check.out + check.err);
    for (const QString &port : {usb0, usb1})
        QVERIFY2(check.out.contains(port.toUtf8() + ": " + CheckRun::ApplicationText + '\n'),
                 check.out);
    QCOMPARE(native.readAvailable(), QByteArray());

    // A download that fails sends nothing either.
    const Run failed =
        runFlash(QStringList{"--url", server.url("/uploads/missing.plv").toString(), usb0, s0});
    QCOMPARE(failed.exitCode, 2);
    QVERIFY2(failed.err.contains("404"), failed.err);
    QCOMPARE(native.readAvailable(), QByteArray());

    // Nor does a download that brings a file without a data record.
    server.serve("/uploads/empty.plv", 200,
                 DemoFirmware::encodePlv(":00000001FF\r\n", QByteArray(build::FirmwarePassphrase)));
    const Run empty =
        runFlash(QStringList{"--url", server.url("/uploads/empty.plv").toString(), usb0, s0});
    QCOMPARE(empty.exitCode, 2);
    QVERIFY2(empty.err.contains("holds no data record"), empty.err);
    QCOMPARE(native.readAvailable(), QByteArray());
}

// Without --file or --url the built-in address is asked; when it cannot be reached the message
// says so, names no host, and points at --file.
void TestFlash::unreachableBuiltInAddressSaysWhatToDo()
{
    Pty port;
    const Run run = runFlash({port.slavePath()});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("the firmware server could not be reached"), run.err);
    QVERIFY2(run.err.contains("--file F updates from a local firmware file"), run.err);
    const QString host = QUrl(QString::fromLatin1(build::FirmwareUrl)).host();
    QVERIFY2(!run.err.contains(host.toUtf8()), run.err);
    QVERIFY2(!run.err.contains("Host the server"), run.err);
    QCOMPARE(port.readAvailable(), QByteArray());
}

void TestFlash::portsThatDoNotOpenSayWhy()
{
    Firmware firmware(FirmwareBytes);
    Devices devices({DeviceSimOptions()});
    // Another program holds this port.
    Pty held;
    QSerialPort holder(held.slavePath());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const QString missing = firmware.path("ttyUSB9");
    // Through a link, which the holder's own lock file does not name.
    const QString heldLink = firmware.path("ttyHELD");
    QVERIFY(QFile::link(held.slavePath(), heldLink));
    const QString folder = firmware.dir.path();
    const QString file = firmware.path("firmware.hex");

    const Run run = runFlash(QStringList{"--json", "--file", firmware.path("firmware.plv"), missing,
                                         heldLink, folder, file, devices.ports[0], "COM3"});
    QCOMPARE(run.exitCode, 1);
    const QJsonArray results = jsonLines(run.out).last().value("ports").toArray();
    QCOMPARE(results.size(), 6);
    QCOMPARE(results[5].toObject().value("reason").toString(),
             QString("no such device: /dev/COM3 does not exist (is the adapter plugged in?); COM "
                     "names are Windows': on Linux a USB serial adapter is /dev/ttyUSB0, "
                     "/dev/ttyUSB1, ... (or /dev/serial/by-id/...)"));
    const auto reason = [&](int i) { return results[i].toObject().value("reason").toString(); };
    QVERIFY2(reason(0).startsWith("no such device"), qPrintable(reason(0)));
    // A name of another system's kind gets a hint; a name of this system's does not.
    QVERIFY2(!reason(0).contains("COM names"), qPrintable(reason(0)));
    QVERIFY2(reason(1).startsWith("busy"), qPrintable(reason(1)));
    QCOMPARE(reason(2), folder + " is not a serial port");
    QCOMPARE(reason(3), file + " is not a serial port");
    QCOMPARE(results[4].toObject().value("result").toString(), QString("updated"));
    QCOMPARE(held.readAvailable(), QByteArray());
    QCOMPARE(devices[0].stats().image, firmware.image);
}

void TestFlash::oneDeviceGivenTwiceIsRefused_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("the same name twice") << false;
    QTest::newRow("a link and the device it leads to") << true;
}

void TestFlash::oneDeviceGivenTwiceIsRefused()
{
    QFETCH(bool, throughLink);
    Firmware firmware(FirmwareBytes);
    Pty other, device;
    const QString link = firmware.path("ttyLINK");
    QVERIFY(QFile::link(device.slavePath(), link));
    const QString first = throughLink ? link : device.slavePath();
    const Run run = runFlash(
        {"--file", firmware.path("firmware.plv"), first, other.slavePath(), device.slavePath()});
    QCOMPARE(run.exitCode, 2);
    // The same name twice is said to be given twice; two names of one device, the same device.
    const QString said = throughLink ? first + " and " + device.slavePath() + " are the same device"
                                     : "PORT " + first + " is given twice: give each port once";
    QVERIFY2(run.err.contains(said.toUtf8()), run.err);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(device.readAvailable(), QByteArray());
    QCOMPARE(other.readAvailable(), QByteArray());
}

// However a port is named, it is one device: the duplicate check, the busy check and the update
// see the same one, from any working folder. Another program's hold is named; this program's own
// (the same device under a second name) is refused before anything is sent.
void TestFlash::everyNameOfAPortIsOneDevice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("holder"); // "", "another program", "this program"
    for (const char *name : {"pts/N", "/dev/pts/N", "link", "by-path link"})
        for (const char *holder : {"", "another program", "this program"})
            QTest::addRow("%s, %s", name, *holder ? holder : "free") << name << holder;
}

void TestFlash::everyNameOfAPortIsOneDevice()
{
    QFETCH(QString, name);
    QFETCH(QString, holder);
    Firmware firmware(FirmwareBytes);
    Devices devices({DeviceSimOptions()});
    const QString device = devices.ports[0];
    QVERIFY(device.startsWith("/dev/pts/"));
    const QString link = firmware.path("ttyLINK");
    QVERIFY(QFile::link(device, link));
    const QString byPath = firmware.path("serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0");
    QVERIFY(QDir().mkpath(QFileInfo(byPath).path()));
    QVERIFY(QFile::link(device, byPath));
    const QString given = name == "pts/N"        ? device.mid(5) // as under /dev
                          : name == "/dev/pts/N" ? device
                          : name == "link"       ? link
                                                 : byPath;
    // Another program has the port open as its only user (a serial terminal, say).
    std::optional<QSerialPort> other;
    if (holder == "another program") {
        other.emplace(device);
        QVERIFY(other->open(QIODevice::ReadWrite));
    }
    QStringList ports{given};
    if (holder == "this program")
        ports.prepend(given == link ? device : link);
    // From a folder that holds nothing of /dev: a name under /dev is not looked up there. The
    // firmware is named from that folder.
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkdir("pts"));
    QVERIFY(QFile::copy(firmware.path("firmware.plv"), elsewhere.filePath("fw.plv")));
    const QString log = firmware.path("updates.log");
    const Run run = runFlash(QStringList{"--json", "--log", log, "--file", "fw.plv"} + ports, {},
                             SIGINT, elsewhere.path());

    if (holder == "this program") {
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("are the same device"), run.err);
    } else if (holder == "another program") {
        QCOMPARE(run.exitCode, 1);
        const QString reason =
            jsonLines(run.out).last().value("ports")[0].toObject().value("reason").toString();
        QCOMPARE(reason, QString("busy: %1 is open in tst_flash (pid %2); close it (or wait for "
                                 "it to end) and try again")
                             .arg(name == "pts/N" ? device : given)
                             .arg(QCoreApplication::applicationPid()));
    } else {
        QVERIFY2(run.exitCode == 0, run.out + run.err);
        QCOMPARE(devices[0].stats().firmware, firmware.image);
        const QJsonObject result = jsonLines(run.out).last().value("ports")[0].toObject();
        QCOMPARE(result.value("port").toString(), given); // as the user gave it
        // The record: the name given, the device it leads to, the file wherever it was.
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject line = jsonLines(file.readAll()).value(0);
        QCOMPARE(line.value("port").toString(), given);
        QCOMPARE(line.value("device").toString(), device);
        QCOMPARE(line.value("source").toString(),
                 QFileInfo(elsewhere.filePath("fw.plv")).absoluteFilePath());
    }
    if (!holder.isEmpty())
        QCOMPARE(devices[0].stats().probes, 0); // never a second writer on the line
}

// The log's record of an update names the device file that was opened, also when the port was
// given by a link that went with the adapter before the record was written.
void TestFlash::recordNamesTheDeviceFileItOpened()
{
    Firmware firmware(FirmwareBytes);
    DeviceSimOptions options;
    // The adapter's lasting name, as /dev/serial/by-id gives one: it goes when the adapter does.
    options.link = firmware.path("usb-FTDI_FT232R_A6008isP-if00-port0");
    options.hangUpAtBlock = 5;
    DeviceSimulator device(options);
    device.start();
    const QString opened = device.portPath();
    const QString log = firmware.path("updates.log");
    const Run run =
        runFlash({"--json", "--log", log, "--file", firmware.path("firmware.plv"), options.link});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!QFileInfo::exists(options.link));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QJsonObject> lines = jsonLines(file.readAll());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("reason").toString(), QString(XmodemSender::DisconnectedText));
    QCOMPARE(lines[0].value("port").toString(), options.link);
    QCOMPARE(lines[0].value("device").toString(), opened);
}

// Any other program that has the port open makes it busy, whatever it asked for and whatever
// name either gives the device, also for the superuser: nothing is sent, and the holder is named.
void TestFlash::portOpenInAnotherProgramIsBusy_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("names"); // "device": both name the device file; "link": one a link
    for (const char *holder : {"reading (cat)", "reading and writing", "in exclusive mode"})
        for (const char *names : {"device", "holder's link", "given link"})
            QTest::addRow("%s, %s", holder, names) << holder << names;
    // A program's name is its own choice: one that would set the terminal's title is shown
    // escaped.
    QTest::newRow("reading, named to act on a terminal") << "hostile name"
                                                         << "device";
}

void TestFlash::portOpenInAnotherProgramIsBusy()
{
    QFETCH(QString, holder);
    QFETCH(QString, names);
    Firmware firmware(FirmwareBytes);
    Devices devices({DeviceSimOptions()});
    const QString device = devices.ports[0];
    const QString link = firmware.path("ttyLINK");
    QVERIFY(QFile::link(device, link));
    const QString held = names == "holder's link" ? link : device;
    const QString given = names == "given link" ? link : device;
    // A program that reads the line as cat does, one that has it open for reading and writing
    // (`sleep 100 <> PORT`), or a serial terminal that asked to be its only user.
    QProcess reader;
    std::optional<QSerialPort> terminal;
    int descriptor = -1;
    qint64 pid = QCoreApplication::applicationPid();
    QString program = QStringLiteral("tst_flash");
    if (holder == "reading (cat)" || holder == "hostile name") {
        // The system names a program after the file it was started from.
        const QString name = holder == "hostile name" ? QStringLiteral("\x1b]0;x\x07sleep")
                                                      : QStringLiteral("sleep");
        const QString started = firmware.path(name);
        QVERIFY(QFile::link(QStandardPaths::findExecutable("sleep"), started));
        reader.setStandardInputFile(held);
        reader.start(started, {"60"});
        QVERIFY(reader.waitForStarted());
        pid = reader.processId();
        program = holder == "hostile name" ? QStringLiteral("\\x1b]0;x\\x07sleep") : name;
    } else if (holder == "reading and writing") {
        descriptor = ::open(QFile::encodeName(held).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(descriptor >= 0);
    } else {
        terminal.emplace(held);
        QVERIFY(terminal->open(QIODevice::ReadWrite));
    }
    const Run run = runFlash({"--json", "--file", firmware.path("firmware.plv"), given});
    if (descriptor >= 0)
        ::close(descriptor);
    reader.kill();
    reader.waitForFinished();
    QCOMPARE(run.exitCode, 1);
    const QString reason =
        jsonLines(run.out).last().value("ports")[0].toObject().value("reason").toString();
    QCOMPARE(reason, QString("busy: %1 is open in %2 (pid %3); close it (or wait for it to end) "
                             "and try again")
                         .arg(given, program)
                         .arg(pid));
    QCOMPARE(devices[0].stats().probes, 0);
    QCOMPARE(devices[0].stats().noise + devices[0].stats().wakeups, 0); // nothing at all
}

// A program that opens the line while the update runs (only the superuser's open passes the
// updater's exclusive mode) takes the device's answers: when none comes, the reason names it.
void TestFlash::noAnswerNamesTheOtherProgramsOnTheLine()
{
    Firmware firmware(FirmwareBytes);
    Pty line; // nobody answers on it
    line.holdSlave(false);
    QProcess sleeper;
    sleeper.setStandardInputFile(line.slavePath());
    const Run run = runFlash(
        quickSilence({"--json", "--file", firmware.path("firmware.plv"), line.slavePath()}),
        [&](const QByteArray &out) {
            if (sleeper.state() == QProcess::NotRunning && out.contains("\"opened\"")) {
                sleeper.start("sleep", {"60"});
                sleeper.waitForStarted();
            }
            return false;
        });
    const qint64 pid = sleeper.processId();
    const bool started = sleeper.state() == QProcess::Running;
    sleeper.kill();
    sleeper.waitForFinished();
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(started, ::geteuid() == 0);
    const QString reason =
        jsonLines(run.out).last().value("ports")[0].toObject().value("reason").toString();
    if (!started) {
        QCOMPARE(reason, QString::fromLatin1(DeviceSession::NoAnswerReason));
        return;
    }
    QCOMPARE(reason, QString::fromLatin1(DeviceSession::NoAnswerReason) +
                         QString("; %1 is also open in sleep (pid %2), which may have taken the "
                                 "device's answers: close it and try again")
                             .arg(line.slavePath())
                             .arg(pid));
}

namespace {
// Whether /proc shows this test every process of the machine: as the superuser, outside a
// container.
bool seesEveryProcess()
{
    char link[64] = {};
    return ::geteuid() == 0 && ::readlink("/proc/self/ns/pid", link, sizeof link - 1) > 0 &&
           QByteArray(link) == "pid:[4026531836]";
}
} // namespace

// A program killed on a pseudo-terminal whose other side stays open leaves the line in exclusive
// mode with nobody holding it. Where every program can be looked at (the superuser's), the line
// is free and the update goes on; otherwise the reason says what may hold it, and what clears
// it, and nothing is sent.
void TestFlash::exclusiveModeLeftBehindIsSaid()
{
    Firmware firmware(FirmwareBytes);
    Pty line;
    line.holdSlave(false);
    const int fd = ::open(line.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
    ::close(fd);
    QByteArray heard;
    const Run run = runFlash({"--json", "--file", firmware.path("firmware.plv"), line.slavePath()},
                             [&](const QByteArray &) {
                                 heard += line.readAvailable();
                                 return heard.contains(wire::Probe);
                             });
    if (seesEveryProcess()) {
        QCOMPARE(run.exitCode, 130); // interrupted once the probe went out
        QVERIFY(heard.startsWith(wire::Probe));
        return;
    }
    QCOMPARE(run.exitCode, 1);
    const QString reason =
        jsonLines(run.out).last().value("ports")[0].toObject().value("reason").toString();
    QCOMPARE(reason,
             QString::fromLatin1(PortOpenFailure::ExclusiveUnseenText).arg(line.slavePath()));
    QCOMPARE(heard + line.readAvailable(), QByteArray());
}

void TestFlash::interruptCancelsEveryTransfer_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    // The terminal closed, or the SSH session dropped.
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestFlash::interruptCancelsEveryTransfer()
{
    QFETCH(int, signalNumber);
    Firmware firmware(LongFirmwareBytes);
    DeviceSimOptions paced;
    paced.baud = 115200;
    paced.latencyMs = 1;
    Devices devices({paced, paced, paced});
    // Interrupted once every device has taken a few blocks.
    const auto transferring = [&devices](const QByteArray &out) {
        const QList<QJsonObject> objects = jsonLines(out.left(out.lastIndexOf('\n') + 1));
        for (const QString &port : devices.ports) {
            const QList<QJsonObject> progress = eventsOf(objects, port, "progress");
            if (progress.isEmpty() || progress.last().value("blocks").toInt() < 3)
                return false;
        }
        return true;
    };
    const Run run =
        runFlash(QStringList{"--json", "--file", firmware.path("firmware.plv")} + devices.ports,
                 transferring, signalNumber);
    QCOMPARE(run.exitCode, 130);
    const QJsonObject summary = jsonLines(run.out).last();
    QCOMPARE(summary.value("event").toString(), QString("summary"));
    QVERIFY(summary.value("interrupted").toBool());
    // One word for the state, on the port's event and in the summary; what to do next.
    const QList<QJsonObject> objects = jsonLines(run.out);
    // The interruption itself comes first, as on standard error.
    const auto interruption =
        std::find_if(objects.begin(), objects.end(), [](const QJsonObject &o) {
            return o.value("event").toString() == "interrupted";
        });
    QVERIFY2(interruption != objects.end(), run.out);
    QVERIFY(std::none_of(objects.begin(), interruption, [](const QJsonObject &o) {
        return o.value("event").toString() == "incomplete";
    }));
    QVERIFY2(run.err.contains(interruption->value("message").toString().toUtf8()), run.err);
    for (int i = 0; i < devices.ports.size(); ++i) {
        QVERIFY(devices[i].waitForEnd(5000));
        QVERIFY(devices[i].stats().cancelledByUpdater);
        const QJsonObject result = summary.value("ports")[i].toObject();
        QCOMPARE(result.value("result").toString(), QString("incomplete"));
        QVERIFY(eventsOf(objects, devices.ports[i], "failed").isEmpty());
        const QList<QJsonObject> incomplete = eventsOf(objects, devices.ports[i], "incomplete");
        QCOMPARE(incomplete.size(), 1);
        const QString reason = incomplete.first().value("reason").toString();
        QCOMPARE(result.value("reason").toString(), reason);
        QVERIFY2(reason.contains("waits in its bootloader") &&
                     reason.contains("run vostrel-flash again"),
                 qPrintable(reason));
    }
}

// Standard output into a program that goes away during the run: `| head`, which has read its
// line, and `| tee` stopped by the same Ctrl-C. The output is gone, the run is not: every device
// ends as it would have (updated, or cancelled on the line), with its line in the log and the exit
// status the run earns.
void TestFlash::closedOutputLosesNothing_data()
{
    QTest::addColumn<QStringList>("reader");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("| head -n 1") << QStringList{"head", "-n", "1"} << 0;
    QTest::newRow("Ctrl-C through | tee") << QStringList{"tee", "out.jsonl"} << 130;
}

void TestFlash::closedOutputLosesNothing()
{
    QFETCH(QStringList, reader);
    QFETCH(int, exitCode);
    const bool interrupted = exitCode == 130;
    Firmware firmware(interrupted ? LongFirmwareBytes : FirmwareBytes);
    DeviceSimOptions paced;
    paced.baud = 115200;
    paced.latencyMs = 1;
    Devices devices({paced, paced, paced});
    const QString log = firmware.path("updates.log");

    QProcess flash;
    QProcess next;
    next.setWorkingDirectory(firmware.dir.path());
    flash.setStandardOutputProcess(&next);
    next.start(reader.first(), reader.mid(1));
    QVERIFY(next.waitForStarted());
    flash.start(QStringLiteral(VOSTREL_FLASH_PATH),
                QStringList{"--json", "--file", firmware.path("firmware.plv"), "--log", log} +
                    devices.ports);
    QVERIFY(flash.waitForStarted());
    QByteArray passed;
    if (interrupted) {
        // Ctrl-C reaches both: tee ends at once, vostrel-flash cancels the transfers and tells.
        QVERIFY(QTest::qWaitFor(
            [&] {
                passed += next.readAllStandardOutput();
                return eventsOf(jsonLines(passed.left(passed.lastIndexOf('\n') + 1)),
                                devices.ports.last(), "progress")
                           .size() > 3;
            },
            RunLimitMs));
        ::kill(pid_t(next.processId()), SIGINT);
        QVERIFY(next.waitForFinished());
        ::kill(pid_t(flash.processId()), SIGINT);
    }
    QVERIFY(flash.waitForFinished(RunLimitMs));
    const QByteArray err = flash.readAllStandardError();
    QCOMPARE(flash.exitStatus(), QProcess::NormalExit);
    QVERIFY2(flash.exitCode() == exitCode, err);
    QVERIFY2(err.contains("standard output is gone (Broken pipe)"), err);
    next.waitForFinished();

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QJsonObject> lines = jsonLines(file.readAll());
    QCOMPARE(lines.size(), devices.ports.size());
    for (int i = 0; i < devices.ports.size(); ++i) {
        QCOMPARE(lines[i].value("result").toString(),
                 QString(interrupted ? "incomplete" : "updated"));
        QVERIFY(devices[i].waitForEnd(5000));
        if (interrupted)
            QVERIFY(devices[i].stats().cancelledByUpdater);
        else
            QCOMPARE(devices[i].stats().image, firmware.image);
    }
}

void TestFlash::interruptBeforeAnyPortIsTouched_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("json");
    QTest::newRow("at once") << "start" << int(SIGINT) << false;
    // A FIFO that nobody writes holds the open of the file for ever.
    QTest::newRow("loading the firmware") << "firmware" << int(SIGTERM) << false;
    QTest::newRow("reading the passphrase") << "passphrase" << int(SIGINT) << false;
    QTest::newRow("downloading") << "download" << int(SIGTERM) << false;
    // A script sees the end as the last event.
    QTest::newRow("loading the firmware, --json") << "firmware" << int(SIGINT) << true;
    QTest::newRow("downloading, --json") << "download" << int(SIGINT) << true;
    QTest::newRow("downloading, --json, SIGHUP") << "download" << int(SIGHUP) << true;
}

void TestFlash::interruptBeforeAnyPortIsTouched()
{
    QFETCH(QString, stage);
    QFETCH(int, signalNumber);
    QFETCH(bool, json);
    Firmware firmware(FirmwareBytes);
    const QString fifo = firmware.path("fifo");
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    LoopbackHttpServer server;
    server.stall("/stalled.plv");
    QStringList arguments{"--file", firmware.path("firmware.plv")};
    if (stage == "firmware")
        arguments = QStringList{"--file", fifo};
    else if (stage == "passphrase")
        arguments << "--passphrase-file" << fifo;
    else if (stage == "download")
        arguments = QStringList{"--url", server.url("/stalled.plv").toString()};
    Pty port;

    QElapsedTimer busy;
    busy.start();
    const auto when = [&](const QByteArray &) {
        if (stage == "start")
            return true;
        if (stage == "download")
            return server.requestCount() > 0;
        return busy.elapsed() > 300;
    };
    if (json)
        arguments.prepend("--json");
    const Run run = runFlash(arguments + QStringList{port.slavePath()}, when, signalNumber);
    QVERIFY2(!run.timedOut, "the program did not end after the signal");
    if (stage == "start" && run.exitCode == -1)
        return; // the signal came before the program could take it: it ended, as it should
    // Or after the updates had begun: the program reports the firmware, its first line on standard
    // output, as they begin, and an interrupt then cancels them (interruptCancelsEveryTransfer).
    if (stage == "start" && !run.out.isEmpty())
        return;
    // A program that refuses a FIFO at once ends with the usage status before the signal.
    QVERIFY2(run.exitCode == 130 || (stage != "start" && stage != "download" && run.exitCode == 2),
             run.err);
    if (run.exitCode == 130)
        QVERIFY2(run.err.contains("interrupted before any port was opened"), run.err);
    if (run.exitCode == 130 && json)
        QCOMPARE(jsonLines(run.out).last(),
                 QJsonObject({{"event", "interrupted"},
                              {"message", "interrupted before any port was opened"}}));
    if (stage != "start")
        QCOMPARE(port.readAvailable(), QByteArray());
}

// A device whose update broke off after its restart waits in its bootloader; run again,
// vostrel-flash finds it there (no answer to the probe, then the wake-up) and finishes it.
void TestFlash::brokenUpdateIsFinishedByTheNextRun_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the adapter is pulled instead
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("the updater killed") << int(SIGKILL);
    QTest::newRow("the adapter pulled and plugged in again") << 0;
}

void TestFlash::brokenUpdateIsFinishedByTheNextRun()
{
    QFETCH(int, signalNumber);
    if (signalNumber == SIGKILL && ::geteuid() != 0)
        QSKIP("a line left in exclusive mode by a killed program is released by the adapter's "
              "driver; the pseudo-terminal standing in for it takes the superuser to do so");
    Firmware firmware(LongFirmwareBytes);
    DeviceSimOptions options;
    options.baud = 115200;
    options.latencyMs = 1;
    // The adapter's lasting name, as /dev/serial/by-id gives one: the pseudo-terminal behind it
    // is a new one after it was plugged in again.
    options.link = firmware.path("usb-FTDI_FT232R_A6008isP-if00-port0");
    if (signalNumber == 0) {
        options.hangUpAtBlock = 40;
        options.replugMs = 300;
    }
    DeviceSimulator device(options);
    device.start();
    const QStringList arguments{"--json", "--file", firmware.path("firmware.plv"), options.link};
    const auto transferring = [](const QByteArray &out) {
        const QList<QJsonObject> objects = jsonLines(out.left(out.lastIndexOf('\n') + 1));
        return !objects.isEmpty() && objects.last().value("event").toString() == "progress" &&
               objects.last().value("blocks").toInt() >= 20;
    };
    const Run broken =
        signalNumber ? runFlash(arguments, transferring, signalNumber) : runFlash(arguments);
    QCOMPARE(broken.exitCode, signalNumber == SIGINT ? 130 : signalNumber == SIGKILL ? -1 : 1);
    QVERIFY(device.waitFor([](const SimulatedDevice::Stats &s) { return s.blocks >= 20; }, 5000));
    const SimulatedDevice::Stats before = device.stats();
    QVERIFY(!before.applicationPresent);
    QVERIFY(!before.finished());
    // A killed program cannot release the line: the adapter's driver does, once nobody has it open.
    QVERIFY(device.waitFor([](const SimulatedDevice::Stats &s) { return !s.lineOpen; }, 5000));
    if (signalNumber == 0)
        QVERIFY(device.waitFor(
            [](const SimulatedDevice::Stats &s) {
                return s.mode == SimulatedDevice::Mode::Bootloader;
            },
            5000));

    const Run run = runFlash(arguments);
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    const QList<QJsonObject> objects = jsonLines(run.out);
    // Found in its bootloader: no answer to the probe, the wake-up, the whole image again.
    QCOMPARE(eventsOf(objects, options.link, "probe-reply").size(), 0);
    QCOMPARE(eventsOf(objects, options.link, "waiting-bootloader").size(), 1);
    QCOMPARE(eventsOf(objects, options.link, "done").size(), 1);
    const SimulatedDevice::Stats after = device.stats();
    QVERIFY(after.finished());
    QCOMPARE(after.firmware, firmware.image);
    QCOMPARE(after.transfers, 2);
    QCOMPARE(after.transfersFinished, 1);
    QCOMPARE(after.lastEnding, SimulatedDevice::Ending::Finished);
}

// Half a rack pulled out at random moments of its update (block 1 included, before the
// application was erased): the next run updates every device.
void TestFlash::rackWithBrokenUpdatesIsFinishedByTheNextRun()
{
    Firmware firmware(FirmwareBytes);
    const int blocks = int(firmware.image.size() / 128);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    QList<DeviceSimOptions> options;
    QStringList links;
    for (int i = 0; i < 6; ++i) {
        DeviceSimOptions o;
        o.link = firmware.path(QStringLiteral("port%1").arg(i));
        if (i % 2 == 0) {
            o.hangUpAtBlock = 1 + int(random.bounded(blocks));
            o.replugMs = 200;
        }
        options.append(o);
        links.append(o.link);
    }
    const QByteArray rows = [&] {
        QByteArray text = "seed " + QByteArray::number(seed) + ", pulled at blocks";
        for (const DeviceSimOptions &o : options)
            text += ' ' + QByteArray::number(o.hangUpAtBlock);
        return text;
    }();
    Devices devices(options);

    const Run first = runFlash(QStringList{"--file", firmware.path("firmware.plv")} + links);
    QVERIFY2(first.exitCode == 1, rows + '\n' + first.out + first.err);
    QVERIFY2(first.out.contains("Summary: 3 of 6 updated"), rows + '\n' + first.out);
    for (int i = 0; i < 6; i += 2)
        QVERIFY2(devices[i].waitFor(
                     [](const SimulatedDevice::Stats &s) {
                         return s.mode != SimulatedDevice::Mode::Unplugged;
                     },
                     5000),
                 rows);

    const Run second = runFlash(QStringList{"--file", firmware.path("firmware.plv")} + links);
    QVERIFY2(second.exitCode == 0, rows + '\n' + second.out + second.err);
    for (int i = 0; i < 6; ++i) {
        QVERIFY2(devices[i].stats().finished(), rows);
        QCOMPARE(devices[i].stats().firmware, firmware.image);
    }
}

// Standard output on a terminal: the lines redrawn in place, unless the terminal says it moves no
// cursor (TERM=dumb, as Emacs' shell does), which gets plain lines.
void TestFlash::terminalGetsTheLiveDisplayUnlessDumb_data()
{
    QTest::addColumn<QByteArray>("term");
    QTest::addColumn<bool>("redrawn");
    QTest::newRow("xterm") << QByteArray("xterm") << true;
    QTest::newRow("dumb") << QByteArray("dumb") << false;
}

void TestFlash::terminalGetsTheLiveDisplayUnlessDumb()
{
    QFETCH(QByteArray, term);
    QFETCH(bool, redrawn);
    Firmware firmware(FirmwareBytes);
    Devices devices({DeviceSimOptions()});
    Pty terminal;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    QCOMPARE(::ioctl(terminal.masterFd(), TIOCSWINSZ, &size), 0);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERM", QString::fromLatin1(term));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(terminal.slavePath());
    // The simulated device answers at once on an unpaced line.
    process.start(
        QStringLiteral(VOSTREL_FLASH_PATH),
        {"--minimum-answer-ms", "0", "--file", firmware.path("firmware.plv"), devices.ports[0]});
    QVERIFY(process.waitForStarted());
    QByteArray shown;
    QVERIFY(QTest::qWaitFor(
        [&] {
            shown += terminal.readAvailable();
            return process.state() == QProcess::NotRunning;
        },
        RunLimitMs));
    shown += terminal.readAvailable();
    QVERIFY2(process.exitCode() == 0, shown + process.readAllStandardError());
    QVERIFY2(shown.contains("Summary: 1 of 1 updated"), shown);
    QCOMPARE(shown.contains("\x1b["), redrawn);
    // Plain lines say the progress in steps, each on a line of its own.
    QCOMPARE(shown.contains(devices.ports[0].toUtf8() + ": 100 % ("), !redrawn);
}

void TestFlash::linesArriveAsTheyAreWritten_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("transferring");
    QTest::newRow("plain") << QStringList() << QByteArray(": 0 % (");
    QTest::newRow("json") << QStringList{"--json"} << QByteArray("\"progress\"");
}

void TestFlash::linesArriveAsTheyAreWritten()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, transferring);
    Firmware firmware(FirmwareBytes);
    // The device holds its answer to a block for a while: the transfer is under way for seconds.
    DeviceSimOptions slow;
    slow.delayBlock = 10;
    slow.delayMs = 3000;
    Devices devices({slow});
    bool seenWhileUpdating = false;
    const auto watch = [&](const QByteArray &out) {
        if (out.contains(transferring) && !devices[0].stats().finished())
            seenWhileUpdating = true;
        return false;
    };
    const Run run = runFlash(
        options + QStringList{"--file", firmware.path("firmware.plv"), devices.ports[0]}, watch);
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QVERIFY2(seenWhileUpdating, "the transfer's first lines came only at the end");
}

void TestFlash::helpDocumentsTheInterface()
{
    const Run run = runFlash({"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char *text :
         {"--file",      "--url",     "--passphrase-file", "--list",  "--json",
          "--encrypted", "--version", "ttyUSB0",           "FTDI",    "probe-reply",
          "bootloader",  "progress",  "summary",           "130",     "CAN CAN",
          "--watch",     "attached",  "detached",          "serial",  "location",
          "--log",       "sha256",    "--check",           "--trace", "--trace-max-mib",
          "checked"})
        QVERIFY2(run.out.contains(text), text);
    QVERIFY(!run.out.contains("sysfs"));
}

namespace {

// The plain HEX text with the image's byte at `offset` changed (records of
// DemoFirmware::RecordBytes bytes from address 0, lines ending in CR LF).
QByteArray withByteChanged(const QByteArray &hex, qint64 offset)
{
    QList<QByteArray> lines = hex.split('\n');
    const qint64 record = offset / DemoFirmware::RecordBytes;
    QByteArray data = QByteArray::fromHex(lines[record].trimmed().mid(9).chopped(2));
    data[offset % DemoFirmware::RecordBytes] = char(~data[offset % DemoFirmware::RecordBytes]);
    lines[record] =
        HexRecordLine(HexDataRecord, quint16(record * DemoFirmware::RecordBytes), data) + '\r';
    return lines.join('\n');
}

struct Replay
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    Run flash;
};

// vostrel-devsim --replay `trace`, and vostrel-flash (at the product's minimum answer time) with
// `firmware` against it.
Replay replayWith(const QString &trace, const QString &firmware)
{
    Replay replay;
    QProcess devsim;
    devsim.start(QStringLiteral(VOSTREL_DEVSIM_PATH), {QStringLiteral("--replay"), trace});
    if (!devsim.waitForStarted() || !devsim.waitForReadyRead(10000))
        return replay;
    const QString port = QString::fromLocal8Bit(devsim.readLine()).trimmed().section(u' ', -1);
    replay.flash = runFlashOnLine({"--file", firmware, port});
    devsim.waitForFinished(30000);
    replay.exitCode = devsim.exitStatus() == QProcess::NormalExit ? devsim.exitCode() : -1;
    replay.out = devsim.readAllStandardOutput();
    replay.err = devsim.readAllStandardError();
    return replay;
}

} // namespace

// Every byte the updater wrote and read is in the trace, as the devices received and sent it,
// with each line's events; the passphrase is not.
void TestFlash::traceHoldsEveryByteOnTheLine()
{
    Firmware firmware(FirmwareBytes);
    DeviceSimOptions plain;
    plain.recordLine = true;
    DeviceSimOptions noisy = plain;
    noisy.nakBlock = 2;
    noisy.nakCount = 2;
    noisy.garbageAtBlock = 4;
    noisy.nakEotCount = 1;
    Devices devices({plain, noisy});
    const QString trace = firmware.path("trace.jsonl");
    const QString missing = firmware.path("no-such-port");
    const Run run =
        runFlash(QStringList{"--file", firmware.path("firmware.plv"), "--trace", trace, missing} +
                 devices.ports);
    QVERIFY2(run.exitCode == 1, run.out + run.err);
    const linetracefile::Trace read = linetracefile::read(trace);
    QVERIFY2(read.fault.isEmpty(), qPrintable(read.fault));
    QCOMPARE(read.start.value("event").toString(), QString("start"));
    QCOMPARE(read.start.value("program").toString(), QString("vostrel-flash"));
    QCOMPARE(read.start.value("version").toString(), QString(build::Version));
    QVERIFY(read.start.value("arguments").toArray().contains(trace));
    for (int i = 0; i < devices.ports.size(); ++i) {
        QVERIFY(devices[i].stats().finished());
        const linetracefile::TracedPort port = read.ports.value(devices.ports[i]);
        QCOMPARE(port.written, devices[i].lineIn());
        QCOMPARE(port.read, devices[i].lineOut());
        const QStringList events = linetracefile::eventNames(port);
        QCOMPARE(events.first(), QString("opened"));
        QCOMPARE(port.events.first().value("baud").toInt(), 115200);
        QCOMPARE(port.events.first().value("line").toString(), QString("8N1"));
        for (const char *event : {"phase", "closed", "finished"})
            QVERIFY2(events.contains(event), qPrintable(events.join(u' ')));
        QCOMPARE(port.events.last().value("phase").toString(), QString("finished"));
    }
    QCOMPARE(linetracefile::eventNames(read.ports.value(devices.ports[1])).count("retry"), 4);
    QCOMPARE(linetracefile::eventNames(read.ports.value(missing)).first(), QString("open-failed"));
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    const QByteArray passphrase(build::FirmwarePassphrase);
    QVERIFY(!all.contains(passphrase) && !all.contains(passphrase.toHex()));
}

// A recorded update with retries and a lost ACK, played back by the replay: the same firmware is
// updated again; another firmware fails at the first block that differs, and the replay says so.
void TestFlash::replayAnswersAsTheTracedDevice()
{
    Firmware firmware(8 * 128);
    DeviceSimOptions noisy;
    noisy.baud = 115200;
    noisy.nakBlock = 2;
    noisy.garbageAtBlock = 3;
    noisy.loseAckBlock = 5;
    Devices devices({noisy});
    const QString trace = firmware.path("trace.jsonl");
    const Run recorded = runFlashOnLine(
        QStringList{"--file", firmware.path("firmware.hex"), "--trace", trace} + devices.ports);
    QVERIFY2(recorded.exitCode == 0, recorded.out + recorded.err);

    const Replay same = replayWith(trace, firmware.path("firmware.hex"));
    QVERIFY2(same.flash.exitCode == 0, same.flash.out + same.flash.err);
    QVERIFY2(same.exitCode == 0, same.out + same.err);

    // Block 6 differs (its 11th byte): blocks 1 to 5 are taken as they were.
    firmware.write(QStringLiteral("other.hex"), withByteChanged(firmware.hex, 5 * 128 + 10));
    const Replay other = replayWith(trace, firmware.path("other.hex"));
    QCOMPARE(other.flash.exitCode, 1);
    QVERIFY2(other.exitCode == 1, other.out + other.err);
    QVERIFY2(other.err.contains("expected 0x") && other.err.contains("XMODEM block number 6)"),
             other.err);
}

// tests/ keeps a recorded update of a noisy device (a NAK, garbage in front of an ACK, a lost
// ACK) and its firmware: the replay of it still updates.
void TestFlash::replayOfTheRecordedNoisyUpdate()
{
    const QString folder = QStringLiteral(VOSTREL_TRACE_FIXTURES);
    const Replay replay = replayWith(folder + QStringLiteral("/noisy-update.jsonl"),
                                     folder + QStringLiteral("/noisy-update.hex"));
    QVERIFY2(replay.flash.exitCode == 0, replay.flash.out + replay.flash.err);
    QVERIFY2(replay.exitCode == 0, replay.out + replay.err);
}

// --check says what runs on each port and changes nothing there: no restart, no block, no cancel.
void TestFlash::checkSaysWhatIsOnEachPort()
{
    Devices devices({{}, inBootloader(), inBootloader(DeviceSimOptions::Never)});
    QTemporaryDir dir;
    const QString missing = dir.filePath("no-such-port");
    const Run run = runFlash(QStringList{"--check"} + devices.ports + QStringList{missing});
    QVERIFY2(run.exitCode == 1, run.out + run.err);
    const QList<QByteArray> texts{CheckRun::ApplicationText, CheckRun::BootloaderText,
                                  CheckRun::NoAnswerText};
    for (int i = 0; i < devices.ports.size(); ++i)
        QVERIFY2(run.out.contains(devices.ports[i].toUtf8() + ": " + texts[i] + '\n'), run.out);
    QVERIFY2(run.out.contains(missing.toUtf8() + ": cannot be opened: "), run.out);
    QCOMPARE(devices[0].stats().mode, SimulatedDevice::Mode::Application);
    QCOMPARE(devices[0].stats().probes, 1);
    for (int i = 0; i < devices.ports.size(); ++i) {
        QCOMPARE(devices[i].stats().blocks, 0);
        QVERIFY(!devices[i].stats().cancelledByUpdater);
    }
    QCOMPARE(devices[0].stats().wakeups, 0);

    // Every port answered, one way or the other: 0; one object per port.
    Devices answering({{}, inBootloader()});
    const Run json = runFlash(QStringList{"--check", "--json"} + answering.ports);
    QVERIFY2(json.exitCode == 0, json.out + json.err);
    const QList<QJsonObject> objects = jsonLines(json.out);
    QCOMPARE(objects.size(), 2);
    QCOMPARE(eventsOf(objects, answering.ports[0], "checked").value(0).value("found").toString(),
             QString("application"));
    QCOMPARE(eventsOf(objects, answering.ports[1], "checked").value(0).value("found").toString(),
             QString("bootloader"));
}

QTEST_GUILESS_MAIN(TestFlash)
#include "tst_flash.moc"
