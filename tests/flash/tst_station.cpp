// vostrel-flash --watch as a production station runs it: adapters plugged into a fake sysfs tree
// and device folder while the program runs, each leading to a simulated device on its own
// pseudo-terminal. Devices plugged at staggered times are updated once each; one unplugged in
// the middle is updated again when it comes back; a failing one does not disturb the others;
// Ctrl-C cancels on the line; every finished update has its line in the log, and a log that
// cannot be written stops the station before the next update starts.
#include "buildsettings.h"
#include "protocol/xmodemsender.h"
#include "sim/demofirmware.h"
#include "sim/devicesimulator.h"
#include "systemdevices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>

using namespace vostrel;

namespace {

constexpr int WaitMs = 30000;
constexpr int PollMs = 10;
// Three polls of the station: long enough to see that nothing more happens.
constexpr int QuietMs = 1600;
// How often the station reads the port list.
constexpr int StationPollMs = 500;
constexpr qint64 FirmwareBytes = 24 * 128 - 50;

using Events = QList<QJsonObject>;

QList<QJsonObject> jsonLines(const QByteArray &bytes)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : bytes.split('\n'))
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

// A command line that runs a program with a file system of its own, mounted on `folder` with the
// tmpfs options `options`, in a mount namespace that ends with the program. Where / is a mount
// point every mount of the namespace is made private first (as unshare does by default); in a
// chroot, where it is not, the new mount's own propagation shows whether it would reach the
// machine's mount table, and then it is taken down again and the program does not run.
enum MountExit { MountRefused = 99, MountWouldBeShared = 98 };
QStringList inOwnFileSystem(const QString &folder, const QString &options,
                            const QStringList &program)
{
    const QString script =
        QStringLiteral("mount --make-rprivate / 2>/dev/null; "
                       "mount -t tmpfs -o %1 tmpfs \"$0\" || exit %2; "
                       "if [ \"$(findmnt -n -o PROPAGATION --mountpoint \"$0\")\" != private ]; "
                       "then umount \"$0\"; exit %3; fi; "
                       "exec \"$@\"")
            .arg(options)
            .arg(int(MountRefused))
            .arg(int(MountWouldBeShared));
    return QStringList{"unshare", "--mount", "--propagation", "unchanged",
                       "sh",      "-c",      script,          folder} +
           program;
}

// Why a file system of the test's own cannot be mounted on `folder` here; empty when it can, and
// when the tools are missing (the row then fails, as it should: the scripts install them).
QString ownFileSystemRefused(const QString &folder)
{
    const QStringList probe = inOwnFileSystem(folder, "size=16k", {"true"});
    QProcess process;
    process.start(probe.first(), probe.mid(1));
    if (!process.waitForFinished(WaitMs) || process.exitStatus() != QProcess::NormalExit)
        return {};
    const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    switch (process.exitCode()) {
    case 0:
        return {};
    case MountWouldBeShared:
        return QStringLiteral("/ is not a mount point here (a chroot) and the mount that holds %1 "
                              "is shared with the machine's: a mount for the test would reach "
                              "the machine's mount table")
            .arg(folder);
    case MountRefused:
        return QStringLiteral("mounting a file system takes CAP_SYS_ADMIN, which this process "
                              "does not have here (%1)")
            .arg(said);
    default:
        return QStringLiteral("a mount namespace of the test's own takes CAP_SYS_ADMIN, which "
                              "this process does not have here (%1)")
            .arg(said);
    }
}

Events eventsOf(const Events &events, const QString &port, const QString &event)
{
    Events out;
    for (const QJsonObject &o : events)
        if (o.value("port").toString() == port && o.value("event").toString() == event)
            out.append(o);
    return out;
}

// The computer of the station: sysfs lists the ttys as the kernel does (a link into the device
// tree, below the USB device that holds the adapter's serial number), the device folder holds a
// link to each simulated device's pseudo-terminal.
class Computer
{
public:
    Computer()
    {
        QDir().mkpath(sysfs());
        QDir().mkpath(dev());
    }
    QString sysfs() const { return m_dir.filePath("sys/class/tty"); }
    QString dev() const { return m_dir.filePath("dev"); }
    QString port(const QString &tty) const { return dev() + '/' + tty; }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList roots() const { return {"--sysfs-root", sysfs(), "--dev-root", dev()}; }

    // Plugs an adapter (serial number `serial`, none when empty) with its device into USB socket
    // `location` as `tty`.
    void plug(const QString &tty, const QString &serial, const QString &location,
              const DeviceSimOptions &options = {})
    {
        auto device = std::make_unique<DeviceSimulator>(options);
        device->start();
        m_adapters[tty] = {serial, location};
        m_devices[tty] = std::move(device);
        attach(tty);
    }
    // Pulls the adapter out: its tty and device file go, and its line hangs up. The simulated
    // device itself stays, as the real one does, for plugBack().
    void unplug(const QString &tty)
    {
        detach(tty);
        m_devices.at(tty)->unplug();
    }
    // The same adapter with the same device plugged in again (on a new pseudo-terminal).
    void plugBack(const QString &tty)
    {
        m_devices.at(tty)->plugIn();
        attach(tty);
    }
    // The adapter's lasting name, as udev makes it in /dev/serial/by-id.
    QString byId(const QString &tty) const
    {
        return m_dir.filePath("dev/serial/by-id/usb-FTDI_FT232R_" + m_adapters.at(tty).first);
    }
    // Makes that link; or, when it is there, removes it, as udev does for a moment when it
    // makes it again: the adapter and its line stay.
    void toggleById(const QString &tty)
    {
        const QString link = byId(tty);
        if (QFileInfo(link).isSymLink()) {
            QVERIFY(QFile::remove(link));
            return;
        }
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(m_devices.at(tty)->portPath(), link));
    }
    DeviceSimulator &device(const QString &tty) { return *m_devices.at(tty); }
    // Another program that has the adapter's line open (a serial terminal left open), as
    // `holder`, until it is killed.
    bool hold(const QString &tty, QProcess &holder)
    {
        holder.setStandardInputFile(m_devices.at(tty)->portPath());
        holder.start("sleep", {"60"});
        return holder.waitForStarted();
    }

private:
    // The tty in sysfs below its USB device, and its device file leading to the device's line.
    void attach(const QString &tty)
    {
        const auto &[serial, location] = m_adapters.at(tty);
        const QString usb = m_dir.filePath("sys/devices/usb1/" + location);
        const QString port = usb + '/' + location + ":1.0/" + tty;
        const QString ttyFolder = port + "/tty/" + tty;
        QVERIFY(QDir().mkpath(ttyFolder));
        QVERIFY(QFile::link("/sys/bus/usb-serial/drivers/ftdi_sio", port + "/driver"));
        QVERIFY(QFile::link(port, ttyFolder + "/device"));
        if (!serial.isEmpty()) { // an adapter without one has no file
            QFile serialFile(usb + "/serial");
            QVERIFY(serialFile.open(QIODevice::WriteOnly));
            serialFile.write(serial.toUtf8() + '\n');
        }
        // The device file first, then the tty in sysfs, as udev makes them.
        QVERIFY(QFile::link(m_devices.at(tty)->portPath(), this->port(tty)));
        QVERIFY(QFile::link(ttyFolder, sysfs() + '/' + tty));
        m_usb[tty] = usb;
    }
    void detach(const QString &tty)
    {
        QVERIFY(QFile::remove(sysfs() + '/' + tty));
        QVERIFY(QFile::remove(port(tty)));
        QVERIFY(QDir(m_usb[tty]).removeRecursively());
    }

    QTemporaryDir m_dir;
    std::map<QString, QString> m_usb;
    std::map<QString, std::pair<QString, QString>> m_adapters; // serial number, USB location
    std::map<QString, std::unique_ptr<DeviceSimulator>> m_devices;
};

struct Firmware
{
    Firmware()
    {
        const QByteArray passphrase(build::FirmwarePassphrase);
        const QByteArray plv =
            DemoFirmware::encodePlv(DemoFirmware::makeHex(FirmwareBytes, 11), passphrase);
        image = DemoFirmware::loadPlv(plv, passphrase);
        QFile file(path());
        if (file.open(QIODevice::WriteOnly))
            file.write(plv);
    }
    QString path() const { return dir.filePath("firmware.plv"); }
    QTemporaryDir dir;
    QByteArray image;
};

// The running station, its JSON events read as they come.
class Station
{
public:
    // `wrapper` runs the program under another one (e.g. in a mount namespace); its standard
    // output goes through `reader` when one is given (`| tee FILE`), whose output is read then.
    explicit Station(const QStringList &arguments, const QStringList &wrapper = {},
                     const QStringList &reader = {})
    {
        // The simulated devices answer at once on unpaced lines.
        const QStringList all = wrapper +
                                QStringList{QStringLiteral(VOSTREL_FLASH_PATH), "--watch", "--json",
                                            "--minimum-answer-ms", "0"} +
                                arguments;
        if (!reader.isEmpty()) {
            m_reader = std::make_unique<QProcess>();
            m_process.setStandardOutputProcess(m_reader.get());
            m_reader->start(reader.first(), reader.mid(1));
            m_reader->waitForStarted();
        }
        m_process.start(all.first(), all.mid(1));
        m_process.waitForStarted();
    }
    ~Station()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        // What the station said, to see why a test failed.
        if (QTest::currentTestFailed())
            qWarning("output:\n%s\nerrors:\n%s", m_out.constData(),
                     (m_err + m_process.readAllStandardError()).constData());
    }
    Events events()
    {
        m_out += (m_reader ? *m_reader : m_process).readAllStandardOutput();
        return jsonLines(m_out.left(m_out.lastIndexOf('\n') + 1));
    }
    // Waits until the events so far satisfy `done`.
    bool waitFor(const std::function<bool(const Events &)> &done, int timeoutMs = WaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (done(events()))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return done(events());
            QTest::qWait(PollMs);
        }
        return false;
    }
    bool waitForEvent(const QString &port, const QString &event, int count = 1)
    {
        return waitFor([&](const Events &e) { return eventsOf(e, port, event).size() >= count; });
    }
    // Waits until each of `ports` has had at least `blocks` blocks acknowledged.
    bool waitForBlocks(const QStringList &ports, int blocks)
    {
        return waitFor([&](const Events &e) {
            return std::all_of(ports.begin(), ports.end(), [&](const QString &port) {
                const Events progress = eventsOf(e, port, "progress");
                return !progress.isEmpty() && progress.last().value("blocks").toInt() >= blocks;
            });
        });
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Stops the reader with `number` and waits for its end.
    void stopReader(int number)
    {
        ::kill(pid_t(m_reader->processId()), number);
        m_reader->waitForFinished();
    }
    // Waits for the program's end; its exit code, -1 when it did not end.
    int exitCode(int timeoutMs = WaitMs)
    {
        if (!m_process.waitForFinished(timeoutMs))
            return -1;
        events();
        m_err += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QByteArray err() const { return m_err; }

private:
    QProcess m_process;
    std::unique_ptr<QProcess> m_reader;
    QByteArray m_out;
    QByteArray m_err;
};

QList<QJsonObject> logLines(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? jsonLines(file.readAll()) : QList<QJsonObject>();
}

// Once `port` was updated after it had been pulled out in the middle of its update: stops the
// station and checks that the adapter went once and came back once, and that the device was
// updated once more (its second transfer finished, with the whole image), each update recorded.
void checkPulledOnceAndUpdated(Station &station, const QString &port, DeviceSimulator &device,
                               const QString &log, const QByteArray &image)
{
    QTest::qWait(QuietMs); // it stays plugged in: nothing starts again
    station.signal(SIGTERM);
    QCOMPARE(station.exitCode(), 130);
    const Events events = station.events();
    QCOMPARE(eventsOf(events, port, "failed").size(), 1);
    QCOMPARE(eventsOf(events, port, "failed").first().value("reason").toString(),
             QString(XmodemSender::DisconnectedText));
    QCOMPARE(eventsOf(events, port, "detached").size(), 1);
    QCOMPARE(eventsOf(events, port, "attached").size(), 2);
    QCOMPARE(eventsOf(events, port, "done").size(), 1);
    const SimulatedDevice::Stats stats = device.stats();
    QCOMPARE(stats.firmware, image);
    QCOMPARE(stats.transfers, 2);
    QCOMPARE(stats.transfersFinished, 1);
    const QList<QJsonObject> lines = logLines(log);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].value("result").toString(), QString("failed"));
    QCOMPARE(lines[0].value("reason").toString(), QString(XmodemSender::DisconnectedText));
    QCOMPARE(lines[1].value("result").toString(), QString("updated"));
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT
private slots:
    void listShowsEachAdapter();
    void outsideTextIsShownSafely();
    void staggeredDevicesAreUpdatedOnceEach();
    void unpluggedInTheMiddleIsUpdatedWhenBack();
    void deviceFileComingBackDuringTheUpdateIsOneDevice();
    void quickReplugIsANewPlug_data();
    void quickReplugIsANewPlug();
    void pulledAdapterListedAMomentLongerIsNotUpdatedMeanwhile();
    void interruptCancelsOnTheLine_data();
    void interruptCancelsOnTheLine();
    void startSaysWhatIsWatched();
    void countEndsTheStationAfterItsBatch();
    void portHeldAtPlugInIsWaitedFor();
    void portHeldAtPlugInEndsWithItsAdapter();
    void logThatCannotBeWrittenStopsTheStation_data();
    void logThatCannotBeWrittenStopsTheStation();
};

void TestStation::listShowsEachAdapter()
{
    Computer pc;
    pc.plug("ttyUSB0", "A6008isP", "1-1.4");
    pc.plug("ttyUSB1", "", "2-3");
    for (const bool json : {false, true}) {
        QProcess list;
        list.start(QStringLiteral(VOSTREL_FLASH_PATH),
                   QStringList{"--list"} + (json ? QStringList{"--json"} : QStringList()) +
                       pc.roots());
        QVERIFY(list.waitForFinished(WaitMs));
        QCOMPARE(list.exitCode(), 0);
        const QByteArray out = list.readAllStandardOutput();
        if (!json) {
            QCOMPARE(QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts),
                     QStringList({pc.port("ttyUSB0") + "  FTDI  serial A6008isP  USB 1-1.4",
                                  pc.port("ttyUSB1") + "  FTDI  USB 2-3"}));
            continue;
        }
        const QList<QJsonObject> ports = jsonLines(out);
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports[0].value("serial").toString(), QString("A6008isP"));
        QCOMPARE(ports[0].value("location").toString(), QString("1-1.4"));
        QCOMPARE(ports[1].value("serial").toString(), QString());
        QCOMPARE(ports[1].value("location").toString(), QString("2-3"));
    }
}

// What the system says of an adapter is outside text: a serial number that would set the
// terminal's title, erase its line and paint a green "updated" is shown escaped in --list and in
// the station's lines and summary; JSON carries it as it came, escaped by JSON itself.
void TestStation::outsideTextIsShownSafely()
{
    Firmware firmware;
    Computer pc;
    const QString hostile = "A1\x1b]0;owned\x07\x1b[2K\x1b[32mupdated";
    const QByteArray escaped = "A1\\x1b]0;owned\\x07\\x1b[2K\\x1b[32mupdated";
    pc.plug("ttyUSB0", hostile, "1-1.4");
    for (const bool json : {false, true}) {
        QProcess list;
        list.start(QStringLiteral(VOSTREL_FLASH_PATH),
                   QStringList{"--list"} + (json ? QStringList{"--json"} : QStringList()) +
                       pc.roots());
        QVERIFY(list.waitForFinished(WaitMs));
        const QByteArray out = list.readAllStandardOutput();
        if (json) {
            QCOMPARE(jsonLines(out).value(0).value("serial").toString(), hostile);
        } else {
            QVERIFY2(!out.contains('\x1b') && out.contains("serial " + escaped), out);
        }
    }
    QProcess station;
    // The simulated device answers at once on an unpaced line.
    station.start(QStringLiteral(VOSTREL_FLASH_PATH),
                  QStringList{"--watch", "--minimum-answer-ms", "0", "--file", firmware.path()} +
                      pc.roots());
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += station.readAllStandardOutput();
            return out.contains("- unplug");
        },
        WaitMs));
    ::kill(pid_t(station.processId()), SIGINT);
    QVERIFY(station.waitForFinished(WaitMs));
    out += station.readAllStandardOutput() + station.readAllStandardError();
    QVERIFY2(!out.contains('\x1b'), out);
    QVERIFY2(out.contains("adapter plugged in, serial " + escaped), out);
    QVERIFY2(out.contains(pc.port("ttyUSB0").toUtf8() + "  " + escaped), out); // the summary
}

void TestStation::staggeredDevicesAreUpdatedOnceEach()
{
    Firmware firmware;
    Computer pc;
    const QString log = pc.path("station.log");
    pc.plug("ttyUSB0", "A6008isP", "1-1.1");
    Station station(QStringList{"--file", firmware.path(), "--log", log} + pc.roots());
    const QString usb0 = pc.port("ttyUSB0"), usb1 = pc.port("ttyUSB1"), usb2 = pc.port("ttyUSB2"),
                  usb3 = pc.port("ttyUSB3");
    QVERIFY(station.waitForEvent(usb0, "attached"));
    pc.plug("ttyUSB1", "A6008isQ", "1-1.2");
    // A device that cancels the transfer, plugged in beside the others.
    DeviceSimOptions cancels;
    cancels.cancelAtBlock = 3;
    pc.plug("ttyUSB3", "FT0BAD", "1-1.4", cancels);
    QVERIFY(station.waitForEvent(usb1, "attached"));
    QTest::qWait(1000);
    pc.plug("ttyUSB2", "A6008isR", "1-1.3");
    QVERIFY(station.waitFor([&](const Events &e) {
        return eventsOf(e, usb0, "done").size() + eventsOf(e, usb1, "done").size() +
                   eventsOf(e, usb2, "done").size() + eventsOf(e, usb3, "failed").size() ==
               4;
    }));
    // They stay plugged in: nothing starts again.
    QTest::qWait(QuietMs);
    station.signal(SIGINT);
    QCOMPARE(station.exitCode(), 130);

    const Events events = station.events();
    const QMap<QString, QString> serials{
        {usb0, "A6008isP"}, {usb1, "A6008isQ"}, {usb2, "A6008isR"}, {usb3, "FT0BAD"}};
    const QMap<QString, QString> locations{
        {usb0, "1-1.1"}, {usb1, "1-1.2"}, {usb2, "1-1.3"}, {usb3, "1-1.4"}};
    for (const QString &port : serials.keys()) {
        QCOMPARE(eventsOf(events, port, "attached").size(), 1);
        QCOMPARE(eventsOf(events, port, "opened").size(), 1);
        for (const QJsonObject &o : eventsOf(events, port, "opened"))
            QCOMPARE(o.value("serial").toString(), serials[port]);
    }
    for (const QString tty : {"ttyUSB0", "ttyUSB1", "ttyUSB2"})
        QCOMPARE(pc.device(tty).stats().image, firmware.image);
    QCOMPARE(eventsOf(events, usb3, "failed").first().value("reason").toString(),
             QString(XmodemSender::CancelledText));

    const QJsonObject summary = events.last();
    QCOMPARE(summary.value("event").toString(), QString("summary"));
    QCOMPARE(summary.value("updated").toInt(), 3);
    QCOMPARE(summary.value("total").toInt(), 4);

    // One line per finished update, in the order they ended, with every field.
    const QList<QJsonObject> lines = logLines(log);
    QCOMPARE(lines.size(), 4);
    const QString sha256 =
        QCryptographicHash::hash(firmware.image, QCryptographicHash::Sha256).toHex();
    for (const QJsonObject &line : lines) {
        const QString port = line.value("port").toString();
        QVERIFY2(serials.contains(port), qPrintable(port));
        QCOMPARE(line.value("serial").toString(), serials[port]);
        QCOMPARE(line.value("location").toString(), locations[port]);
        QCOMPARE(line.value("source").toString(), firmware.path());
        QCOMPARE(line.value("blocks").toInt(), int(firmware.image.size() / 128));
        QCOMPARE(line.value("sha256").toString(), sha256);
        QCOMPARE(line.value("version").toString(), QString(build::Version));
        QVERIFY(QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(line.value("time").toString().endsWith('Z'));
        QVERIFY(line.value("seconds").toDouble() > 0);
        const bool good = port != usb3;
        QCOMPARE(line.value("result").toString(), QString(good ? "updated" : "failed"));
        QCOMPARE(line.value("reason").toString(),
                 good ? QString() : QString(XmodemSender::CancelledText));
    }
}

// Pulled out in the middle of its update and plugged in again, the same device (now waiting in its
// bootloader without an application) is updated once, and the log holds the failed update and
// then the one that finished.
void TestStation::unpluggedInTheMiddleIsUpdatedWhenBack()
{
    Firmware firmware;
    Computer pc;
    const QString log = pc.path("station.log");
    // Slow enough to be pulled out in the middle.
    DeviceSimOptions slow;
    slow.delayBlock = 4;
    slow.delayMs = 2000;
    pc.plug("ttyUSB0", "A6008isP", "1-1.1", slow);
    Station station(QStringList{"--file", firmware.path(), "--log", log} + pc.roots());
    const QString usb0 = pc.port("ttyUSB0");
    QVERIFY(station.waitForBlocks({usb0}, 3));
    pc.unplug("ttyUSB0");
    QVERIFY(station.waitForEvent(usb0, "failed"));
    QVERIFY(station.waitForEvent(usb0, "detached"));
    QVERIFY(!pc.device("ttyUSB0").stats().applicationPresent);
    pc.plugBack("ttyUSB0");
    QVERIFY(station.waitForEvent(usb0, "done"));
    checkPulledOnceAndUpdated(station, usb0, pc.device("ttyUSB0"), log, firmware.image);
    if (QTest::currentTestFailed())
        return;
    const Events events = station.events();
    // Found in its bootloader the second time: no answer to the probe.
    QCOMPARE(eventsOf(events, usb0, "probe-reply").size(), 1);
    const QJsonArray results = events.last().value("ports").toArray();
    QCOMPARE(results.size(), 2);
}

// A watched device file that goes and comes back while its device is updated (udev making the
// link again) is the same device, whose line never went down: one update, recorded once.
void TestStation::deviceFileComingBackDuringTheUpdateIsOneDevice()
{
    Firmware firmware;
    Computer pc;
    const QString log = pc.path("station.log");
    DeviceSimOptions slow;
    slow.delayBlock = 4;
    slow.delayMs = 2500;
    pc.plug("ttyUSB0", "A6008isP", "1-1.1", slow);
    pc.toggleById("ttyUSB0");
    // Watched by its lasting name: the port is there while the link is.
    const QString usb0 = pc.byId("ttyUSB0");
    Station station(QStringList{"--file", firmware.path(), "--log", log, usb0} + pc.roots());
    QVERIFY(station.waitForBlocks({usb0}, 3));
    pc.toggleById("ttyUSB0");
    QVERIFY(station.waitForEvent(usb0, "detached"));
    pc.toggleById("ttyUSB0");
    QVERIFY(station.waitForEvent(usb0, "attached", 2));
    QVERIFY(station.waitForEvent(usb0, "done"));
    QTest::qWait(QuietMs);
    station.signal(SIGTERM);
    QCOMPARE(station.exitCode(), 130);

    const Events events = station.events();
    QCOMPARE(eventsOf(events, usb0, "done").size(), 1);
    QCOMPARE(eventsOf(events, usb0, "failed").size(), 0);
    QCOMPARE(eventsOf(events, usb0, "opened").size(), 1);
    QCOMPARE(pc.device("ttyUSB0").stats().transfers, 1);
    const QList<QJsonObject> lines = logLines(log);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("result").toString(), QString("updated"));
}

// A device pulled during its update and plugged in again, however soon (faster than the port
// list is read), is a new plug: its line was lost, and when its device file is back (the same
// name, a new pseudo-terminal behind it) it gets its update, found in its bootloader.
void TestStation::quickReplugIsANewPlug_data()
{
    QTest::addColumn<int>("backAfterMs");
    QTest::addColumn<bool>("listed"); // an FTDI adapter of the port list, or a port watched by name
    for (const int ms : {10, 100, 300, 1200})
        QTest::addRow("watched by its lasting name, back after %d ms", ms) << ms << false;
    for (const int ms : {10, 300})
        QTest::addRow("an FTDI adapter, back after %d ms", ms) << ms << true;
}

void TestStation::quickReplugIsANewPlug()
{
    QFETCH(int, backAfterMs);
    QFETCH(bool, listed);
    Firmware firmware;
    Computer pc;
    const QString log = pc.path("station.log");
    DeviceSimOptions options;
    QString port;
    QStringList arguments{"--file", firmware.path(), "--log", log};
    if (listed) {
        // Slow enough to be pulled out in the middle, by hand.
        options.delayBlock = 4;
        options.delayMs = 2000;
        pc.plug("ttyUSB0", "A6008isP", "1-1.1", options);
        port = pc.port("ttyUSB0");
    } else {
        // The simulated adapter pulls itself out at block 4 and is plugged in again on a new
        // pseudo-terminal, its lasting link following it.
        options.hangUpAtBlock = 4;
        options.replugMs = backAfterMs;
        options.link = pc.path("usb-FTDI_FT232R_A6008isP-if00-port0");
        port = options.link;
        pc.plug("ttyUSB0", "A6008isP", "1-1.1", options);
        arguments << port;
    }
    Station station(arguments + pc.roots());
    QVERIFY(station.waitForBlocks({port}, 3));
    if (listed) {
        pc.unplug("ttyUSB0");
        QTest::qWait(backAfterMs);
        pc.plugBack("ttyUSB0");
    }
    QVERIFY(station.waitForEvent(port, "failed"));
    QVERIFY(station.waitForEvent(port, "done"));
    checkPulledOnceAndUpdated(station, port, pc.device("ttyUSB0"), log, firmware.image);
}

// The port list may show a pulled adapter a moment after its line went down (Windows' registry
// list does): the port that is still listed is not taken for the adapter back, so no update
// fails on a line that leads nowhere; the adapter's return is its new plug.
void TestStation::pulledAdapterListedAMomentLongerIsNotUpdatedMeanwhile()
{
    Firmware firmware;
    Computer pc;
    const QString log = pc.path("station.log");
    DeviceSimOptions options;
    options.hangUpAtBlock = 4; // and it stays out until it is plugged in again
    pc.plug("ttyUSB0", "A6008isP", "1-1.1", options);
    const QString port = pc.port("ttyUSB0");
    Station station(QStringList{"--file", firmware.path(), "--log", log} + pc.roots());
    QVERIFY(station.waitForEvent(port, "failed"));
    // Longer than a poll, shorter than the grace.
    QTest::qWait(StationPollMs + 300);
    pc.unplug("ttyUSB0");
    QTest::qWait(StationPollMs * 2);
    pc.plugBack("ttyUSB0");
    QVERIFY(station.waitForEvent(port, "done"));
    checkPulledOnceAndUpdated(station, port, pc.device("ttyUSB0"), log, firmware.image);
}

void TestStation::interruptCancelsOnTheLine_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("throughTee"); // the output into tee, which the same Ctrl-C stops
    QTest::newRow("Ctrl-C") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("Ctrl-C through | tee") << int(SIGINT) << true;
}

void TestStation::interruptCancelsOnTheLine()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, throughTee);
    Firmware firmware;
    Computer pc;
    const QString log = pc.path("station.log");
    DeviceSimOptions paced;
    paced.baud = 115200;
    paced.latencyMs = 1;
    // Slow enough to be interrupted in the middle: every block waits.
    paced.delayBlock = 4;
    paced.delayMs = 2500;
    pc.plug("ttyUSB0", "A1", "1-1.1", paced);
    pc.plug("ttyUSB1", "A2", "1-1.2", paced);
    Station station(QStringList{"--file", firmware.path(), "--log", log} + pc.roots(), {},
                    throughTee ? QStringList{"tee", pc.path("station.jsonl")} : QStringList());
    QVERIFY(station.waitForBlocks({pc.port("ttyUSB0"), pc.port("ttyUSB1")}, 3));
    if (throughTee)
        station.stopReader(SIGINT);
    station.signal(signalNumber);
    QCOMPARE(station.exitCode(), 130);
    // Every update is cancelled on the line and has its line in the log.
    for (const QString tty : {"ttyUSB0", "ttyUSB1"}) {
        QVERIFY(pc.device(tty).waitForEnd(5000));
        QVERIFY(pc.device(tty).stats().cancelledByUpdater);
    }
    const QList<QJsonObject> lines = logLines(log);
    QCOMPARE(lines.size(), 2);
    for (const QJsonObject &line : lines)
        QCOMPARE(line.value("result").toString(), QString("incomplete"));
    if (throughTee) {
        QVERIFY2(station.err().contains("standard output is gone"), station.err());
        return;
    }
    const QJsonObject summary = station.events().last();
    QVERIFY(summary.value("interrupted").toBool());
    QCOMPARE(summary.value("ports").toArray().size(), 2);
    // Interrupted updates are counted apart from failed ones.
    QCOMPARE(summary.value("incomplete").toInt(), 2);
    QCOMPARE(summary.value("failed").toInt(), 0);
    for (const QJsonValue &result : summary.value("ports").toArray())
        QCOMPARE(result.toObject().value("result").toString(), QString("incomplete"));
}

// At the start a station says what it watches and that it waits; a given path that can never
// appear is warned of; stopped with nothing updated, the summary says so.
void TestStation::startSaysWhatIsWatched()
{
    Firmware firmware;
    Computer pc;
    const QString mistyped = pc.path("dev/serial/by-idd/usb-FTDI_A6008isP");
    QProcess station;
    station.start(QStringLiteral(VOSTREL_FLASH_PATH),
                  QStringList{"--watch", "--file", firmware.path(), mistyped} + pc.roots());
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains("waiting for a device") && clock.elapsed() < WaitMs) {
        station.waitForReadyRead(PollMs);
        out += station.readAllStandardOutput();
    }
    ::kill(pid_t(station.processId()), SIGINT);
    QVERIFY(station.waitForFinished(WaitMs));
    QCOMPARE(station.exitCode(), 130);
    out += station.readAllStandardOutput();
    const QList<QByteArray> lines = out.split('\n');
    QVERIFY2(lines.value(0).startsWith("Firmware: 24 blocks"), out);
    QCOMPARE(lines.value(1),
             "Watching " + mistyped.toUtf8() + "; waiting for a device to be plugged in");
    QVERIFY2(out.endsWith("\nSummary: no adapter was plugged in; nothing was updated, "
                          "interrupted\n"),
             out);
    const QByteArray err = station.readAllStandardError();
    QVERIFY2(err.startsWith("vostrel-flash: warning: " + mistyped.toUtf8() +
                            " can never appear: the folder " + QFileInfo(mistyped).path().toUtf8() +
                            " does not exist (is the path mistyped?)\nvostrel-flash: interrupted"),
             err);
}

// --count N: a batch of N devices. The station ends by itself, with status 0, once N devices were
// updated; one that failed on the way is not one of them.
void TestStation::countEndsTheStationAfterItsBatch()
{
    Firmware firmware;
    Computer pc;
    DeviceSimOptions cancels;
    cancels.cancelAtBlock = 2;
    pc.plug("ttyUSB0", "A1", "1-1.1");
    pc.plug("ttyUSB1", "A2", "1-1.2", cancels);
    Station station(QStringList{"--file", firmware.path(), "--count", "2"} + pc.roots());
    QVERIFY(station.waitForEvent(pc.port("ttyUSB0"), "done"));
    QVERIFY(station.waitForEvent(pc.port("ttyUSB1"), "failed"));
    QTest::qWait(QuietMs);
    QCOMPARE(station.exitCode(0), -1); // one device updated: the station goes on
    pc.plug("ttyUSB2", "A3", "1-1.3");
    QCOMPARE(station.exitCode(), 0);
    const QJsonObject summary = station.events().last();
    QCOMPARE(summary.value("event").toString(), QString("summary"));
    QCOMPARE(summary.value("updated").toInt(), 2);
    QCOMPARE(summary.value("failed").toInt(), 1);
    QVERIFY(!summary.value("interrupted").toBool());
    QCOMPARE(pc.device("ttyUSB2").stats().image, firmware.image);
}

// A port that another program holds when its adapter is plugged in (a serial terminal left open,
// ModemManager probing a new adapter) is tried again until that program lets go of it: the station
// says so, and then updates the device; nothing fails, nothing was sent meanwhile.
void TestStation::portHeldAtPlugInIsWaitedFor()
{
    Firmware firmware;
    Computer pc;
    const QString log = pc.path("station.log");
    pc.plug("ttyUSB0", "A1", "1-1.1");
    const QString port = pc.port("ttyUSB0");
    QProcess holder;
    QVERIFY(pc.hold("ttyUSB0", holder));
    Station station(QStringList{"--file", firmware.path(), "--log", log, "--station", "line 3"} +
                    pc.roots());
    QVERIFY(station.waitForEvent(port, "port-busy"));
    const QJsonObject busy = eventsOf(station.events(), port, "port-busy").first();
    QVERIFY2(busy.value("reason").toString().contains("is open in sleep (pid"),
             qPrintable(busy.value("reason").toString()));
    QTest::qWait(QuietMs);
    QCOMPARE(eventsOf(station.events(), port, "port-busy").size(), 1); // said once
    QCOMPARE(eventsOf(station.events(), port, "failed").size(), 0);
    QCOMPARE(pc.device("ttyUSB0").stats().probes, 0);
    holder.kill();
    holder.waitForFinished();
    QVERIFY(station.waitForEvent(port, "done"));
    QCOMPARE(pc.device("ttyUSB0").stats().image, firmware.image);
    station.signal(SIGINT);
    QCOMPARE(station.exitCode(), 130);
    const QJsonObject summary = station.events().last();
    QCOMPARE(summary.value("updated").toInt(), 1);
    QCOMPARE(summary.value("failed").toInt(), 0);
    const QList<QJsonObject> lines = logLines(log);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value("result").toString(), QString("updated"));
    // The station's name, as given.
    QCOMPARE(lines[0].value("station").toString(), QString("line 3"));
    QCOMPARE(station.events().first().value("event").toString(), QString("firmware"));
}

// An adapter pulled out while its port is waited for ends that update: failed for the program
// that held the port, with its log line, nothing sent; a holder that keeps the gone device open
// would otherwise keep the socket waiting for ever. The adapter plugged in again is updated.
void TestStation::portHeldAtPlugInEndsWithItsAdapter()
{
    Firmware firmware;
    Computer pc;
    const QString log = pc.path("station.log");
    pc.plug("ttyUSB0", "A1", "1-1.1");
    const QString port = pc.port("ttyUSB0");
    QProcess holder;
    QVERIFY(pc.hold("ttyUSB0", holder));
    Station station(QStringList{"--file", firmware.path(), "--log", log} + pc.roots());
    QVERIFY(station.waitForEvent(port, "port-busy"));
    pc.unplug("ttyUSB0");
    QVERIFY(station.waitForEvent(port, "failed"));
    QVERIFY(station.waitForEvent(port, "detached"));
    const QJsonObject failed = eventsOf(station.events(), port, "failed").first();
    QVERIFY2(failed.value("reason").toString().contains("is open in sleep (pid"),
             qPrintable(failed.value("reason").toString()));
    QCOMPARE(failed.value("acknowledged").toInt(), 0);
    QCOMPARE(pc.device("ttyUSB0").stats().probes, 0);
    holder.kill();
    holder.waitForFinished();
    pc.plugBack("ttyUSB0");
    QVERIFY(station.waitForEvent(port, "done"));
    QCOMPARE(pc.device("ttyUSB0").stats().image, firmware.image);
    station.signal(SIGINT);
    QCOMPARE(station.exitCode(), 130);
    const QList<QJsonObject> lines = logLines(log);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].value("result").toString(), QString("failed"));
    QCOMPARE(lines[1].value("result").toString(), QString("updated"));
}

void TestStation::logThatCannotBeWrittenStopsTheStation_data()
{
    QTest::addColumn<QString>("mount"); // tmpfs options, or empty for /dev/full
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("message");
    QTest::newRow("a device that is always full") << "" << true << "No space left on device";
    QTest::newRow("a full file system") << "size=16k" << true << "No space left on device";
    QTest::newRow("a read-only file system") << "ro" << false << "Read-only file system";
}

void TestStation::logThatCannotBeWrittenStopsTheStation()
{
    QFETCH(QString, mount);
    QFETCH(bool, opens);
    QFETCH(QString, message);
    QStringList wrapper;
    Computer pc;
    QString log = "/dev/full";
    if (const QString problem = systemdevices::problemWith(log); !problem.isEmpty())
        QFAIL(qPrintable(problem));
    if (!mount.isEmpty()) {
        // A file system of its own, in a mount namespace that ends with the program; a full one is
        // filled up before the program starts. Without the right to mount one the row stands
        // aside and says why.
        const QString folder = pc.path("logs");
        QVERIFY(QDir().mkpath(folder));
        const QString refused = ownFileSystemRefused(folder);
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        wrapper = inOwnFileSystem(folder, mount,
                                  {"sh", "-c",
                                   "head -c 1048576 /dev/zero > \"$0/filler\" 2>/dev/null; "
                                   "exec \"$@\"",
                                   folder});
        log = folder + "/station.log";
    }
    Firmware firmware;
    // The first device ends while the second still runs; the third comes after the failure.
    DeviceSimOptions slow;
    slow.delayBlock = 2;
    slow.delayMs = 3000;
    pc.plug("ttyUSB0", "A1", "1-1.1");
    pc.plug("ttyUSB1", "A2", "1-1.2", slow);
    Station station(QStringList{"--file", firmware.path(), "--log", log} + pc.roots(), wrapper);
    if (!opens) {
        QCOMPARE(station.exitCode(), 2);
        QVERIFY2(station.err().contains(message.toUtf8()), station.err());
        QVERIFY2(station.err().contains(log.toUtf8()), station.err());
        QCOMPARE(pc.device("ttyUSB0").stats().probes, 0);
        QCOMPARE(pc.device("ttyUSB1").stats().probes, 0);
        return;
    }
    QVERIFY(station.waitForEvent(pc.port("ttyUSB0"), "done"));
    pc.plug("ttyUSB2", "A3", "1-1.3");
    QTest::qWait(QuietMs);
    // The station stops by itself once the update that ran has ended.
    QCOMPARE(station.exitCode(), 3);
    QVERIFY2(station.err().contains(("cannot write the log " + log).toUtf8()), station.err());
    QVERIFY2(station.err().contains(message.toUtf8()), station.err());
    QVERIFY2(station.err().contains("no further update is started"), station.err());
    const Events events = station.events();
    QCOMPARE(eventsOf(events, pc.port("ttyUSB1"), "done").size(), 1);
    QCOMPARE(eventsOf(events, pc.port("ttyUSB2"), "opened").size(), 0);
    QCOMPARE(pc.device("ttyUSB2").stats().probes, 0);
    QCOMPARE(events.last().value("event").toString(), QString("summary"));
    // A script reads why the station stopped among the events, before the summary.
    const auto error = std::find_if(events.begin(), events.end(), [](const QJsonObject &o) {
        return o.value("event").toString() == "error";
    });
    QVERIFY2(error != events.end(), "no error event");
    QVERIFY2(error->value("message").toString().contains("cannot write the log " + log),
             qPrintable(error->value("message").toString()));
    QVERIFY(station.err().contains(error->value("message").toString().toUtf8()));
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
