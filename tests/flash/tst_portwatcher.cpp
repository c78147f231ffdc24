// Which adapters a station sees come and go: every FTDI adapter of the port source, or only the
// ports named, by their device files and (for the identity) the source's entry for the same
// device; an adapter swapped between two polls is one that went and one that came.
#include "flash/portwatcher.h"
#include "sim/staticportsource.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vostrel;

Q_DECLARE_METATYPE(vostrel::Adapter)

namespace {
PortEntry ftdi(const std::string &name, const std::string &serial = {},
               const std::string &location = {})
{
    return {PortFamily::FTDI, name, {}, serial, location};
}

// What the watcher reported since the last call: "+port serial location" and "-port".
QStringList changes(QSignalSpy &attached, QSignalSpy &detached)
{
    QStringList out;
    for (const QList<QVariant> &args : std::as_const(detached))
        out << '-' + args[0].value<Adapter>().port.given();
    for (const QList<QVariant> &args : std::as_const(attached)) {
        const Adapter a = args[0].value<Adapter>();
        out << QStringLiteral("+%1 %2 %3").arg(a.port.given(), a.serial, a.location).trimmed();
    }
    attached.clear();
    detached.clear();
    return out;
}
} // namespace

class TestPortWatcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Adapter>(); }
    void reportsFtdiAdaptersAsTheyComeAndGo();
    void namedPortsByTheirDeviceFiles();
};

void TestPortWatcher::reportsFtdiAdaptersAsTheyComeAndGo()
{
    auto source = std::make_shared<StaticPortSource>(std::vector<PortEntry>{
        ftdi("/dev/ttyUSB0", "A1", "1-1.1"),
        {PortFamily::Native, "/dev/ttyS0", {}},
        {PortFamily::FTDI, {}, "Invalid data type for '\\Device\\VCP1'"},
    });
    PortWatcher watcher(source);
    QSignalSpy attached(&watcher, &PortWatcher::attached);
    QSignalSpy detached(&watcher, &PortWatcher::detached);

    watcher.start(); // what is present at the start comes at once
    QCOMPARE(changes(attached, detached), QStringList{"+/dev/ttyUSB0 A1 1-1.1"});
    watcher.poll();
    QCOMPARE(changes(attached, detached), QStringList{});

    source->setPorts({ftdi("/dev/ttyUSB0", "A1", "1-1.1"), ftdi("/dev/ttyUSB1", "B2", "1-1.2")});
    watcher.poll();
    QCOMPARE(changes(attached, detached), QStringList{"+/dev/ttyUSB1 B2 1-1.2"});

    // Unplugged, and the next unit plugged into the same socket before the next poll: the kernel
    // gave it the same name.
    source->setPorts({ftdi("/dev/ttyUSB1", "C3", "1-1.2")});
    watcher.poll();
    QCOMPARE(changes(attached, detached),
             (QStringList{"-/dev/ttyUSB0", "-/dev/ttyUSB1", "+/dev/ttyUSB1 C3 1-1.2"}));
    QCOMPARE(watcher.present().size(), 1);

    // Taken as gone (its update lost the line): the next poll that finds it is a new plug.
    watcher.forget("/dev/ttyUSB1");
    QCOMPARE(changes(attached, detached), QStringList{});
    watcher.poll();
    QCOMPARE(changes(attached, detached), QStringList{"+/dev/ttyUSB1 C3 1-1.2"});

    // Stopped: no more polls of its own.
    watcher.stop();
    source->setPorts({});
    QTest::qWait(PortWatcher::PollIntervalMs * 2);
    QCOMPARE(changes(attached, detached), QStringList{});
}

void TestPortWatcher::namedPortsByTheirDeviceFiles()
{
    QTemporaryDir dir;
    const QString usb0 = dir.filePath("ttyUSB0");
    const QString pts = dir.filePath("pts7");   // a pseudo-terminal: no sysfs entry
    const QString slot = dir.filePath("slot1"); // a link naming the socket, to ttyUSB0
    QFile(usb0).open(QIODevice::WriteOnly);
    QVERIFY(QFile::link(usb0, slot));
    auto source = std::make_shared<StaticPortSource>(std::vector<PortEntry>{
        {PortFamily::FTDI, usb0.toStdString(), {}, "A1", "1-1.1"},
        ftdi(dir.filePath("ttyUSB1").toStdString(), "B2", "1-1.2"),
    });
    PortWatcher watcher(source, {slot, pts});
    QSignalSpy attached(&watcher, &PortWatcher::attached);
    QSignalSpy detached(&watcher, &PortWatcher::detached);

    watcher.poll();
    // The adapter keeps the name it was given; ttyUSB1 is not watched.
    QCOMPARE(changes(attached, detached), QStringList{"+" + slot + " A1 1-1.1"});

    QFile(pts).open(QIODevice::WriteOnly);
    watcher.poll();
    QCOMPARE(changes(attached, detached), QStringList{"+" + pts});

    QVERIFY(QFile::remove(usb0)); // the link is left dangling
    source->setPorts({});
    QVERIFY(QFile::remove(pts));
    watcher.poll();
    QCOMPARE(changes(attached, detached), (QStringList{"-" + slot, "-" + pts}));

    const DevicePort usb1 = DevicePort::resolve(dir.filePath("ttyUSB1"));
    const QList<Adapter> identified = PortWatcher::identify(
        {{PortFamily::FTDI, dir.filePath("ttyUSB1").toStdString(), {}, "B2", "1-1.2"}}, {usb1});
    QCOMPARE(identified, (QList<Adapter>{{usb1, "B2", "1-1.2"}}));
}

QTEST_GUILESS_MAIN(TestPortWatcher)
#include "tst_portwatcher.moc"
