// TSerialPortList with the Linux port source on a fake sysfs tree: the families, the order of the
// passes, a missing sysfs, and the USB serial number and location of each adapter.
#include "serial/portsource_linux.h"
#include "widgets/serialportlist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <unistd.h>

using vostrel::PortEntry;

// Runs the Linux port source against folders and links in a temporary directory, both through
// TSerialPortList and directly. QTest calls initTestCase first; it sets the two paths and builds
// the tree that the family and missing-folder tests share, so those tests must not change it. The
// path for a family test runs from addTty, which writes the links, through LinuxPortSource, which
// turns them into entries, to refreshed, which returns the list's items and text as strings. The
// adapterIdentity test builds a deeper tree of its own for each row, because serial number and
// location depend on the folders above the tty.
class TstSerialPortListLinux : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linuxFamiliesAndPassOrder_data();
    void linuxFamiliesAndPassOrder();
    void missingSysfsGivesNoPorts();
    void adapterIdentity_data();
    void adapterIdentity();

private:
    // A tty folder under the fake sysfs with a device/driver link to the named driver (none when
    // empty); the link target does not exist, as the driver folder need not.
    void addTty(const QString &name, const QString &driver, bool viaDeviceLink = false);
    QStringList refreshed(bool native, bool cpx, bool ftdi, bool bluetooth);

    QTemporaryDir m_dir;
    QString m_sys;
    // Nothing is created under this path; it only gives the port names their prefix.
    QString m_dev;
};

void TstSerialPortListLinux::addTty(const QString &name, const QString &driver, bool viaDeviceLink)
{
    // Real sysfs lists each tty as a link into the device tree; both shapes must work.
    QString folder = m_sys + QLatin1Char('/') + name;
    if (viaDeviceLink) {
        const QString real = m_dir.path() + QStringLiteral("/devices/usb1/") + name;
        QVERIFY(QDir().mkpath(real));
        // Unlike mkpath, symlink creates no parent folders, so m_sys must exist before addTty is
        // called this way.
        QVERIFY(::symlink(real.toLocal8Bit().constData(), folder.toLocal8Bit().constData()) == 0);
        folder = real;
    } else {
        QVERIFY(QDir().mkpath(folder));
    }
    // Without a driver the tty gets no device folder at all.
    if (driver.isEmpty())
        return;
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/device")));
    // The target leads nowhere, so the driver can be told only from the last part of the link's
    // own text.
    const QByteArray target = ("../../../../bus/usb-serial/drivers/" + driver).toLocal8Bit();
    QVERIFY(::symlink(target.constData(),
                      (folder + QStringLiteral("/device/driver")).toLocal8Bit().constData()) == 0);
}

void TstSerialPortListLinux::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_sys = m_dir.path() + QStringLiteral("/sys/class/tty");
    m_dev = m_dir.path() + QStringLiteral("/dev");
    QVERIFY(QDir().mkpath(m_sys));
    // These ttys have no driver. Only rfcomm0 is expected in the list, as a Bluetooth port, so its
    // name must be enough to place it.
    addTty(QStringLiteral("console"), {});
    addTty(QStringLiteral("tty0"), {});
    addTty(QStringLiteral("ptmx"), {});
    addTty(QStringLiteral("rfcomm0"), {});
    // This driver belongs to none of the four families, so ttyACM0 appears in no expected row.
    addTty(QStringLiteral("ttyACM0"), QStringLiteral("cdc_acm"));
    // The ports are created out of order, ttyS1 before ttyS0 and ttyUSB10 before ttyUSB0, so that
    // the expected order cannot come from the order of creation.
    addTty(QStringLiteral("ttyS1"), QStringLiteral("port"));
    addTty(QStringLiteral("ttyS0"), QStringLiteral("serial8250"));
    addTty(QStringLiteral("ttyUSB10"), QStringLiteral("ftdi_sio"), true);
    addTty(QStringLiteral("ttyUSB2"), QStringLiteral("cp210x"), true);
    addTty(QStringLiteral("ttyUSB0"), QStringLiteral("ftdi_sio"), true);
}

// Returns the item names without their folder, followed by one entry with the text of the box, so
// that a single comparison covers both.
QStringList TstSerialPortListLinux::refreshed(bool native, bool cpx, bool ftdi, bool bluetooth)
{
    TSerialPortList list;
    list.setPortSource(
        std::make_shared<vostrel::LinuxPortSource>(m_sys.toStdString(), m_dev.toStdString()));
    list.setDetectNativePort(native);
    list.setDetectCPX(cpx);
    list.setDetectFTDI(ftdi);
    list.setDetectBluetooth(bluetooth);
    // A refresh that finds ports replaces this text with the first item; one that finds none must
    // leave it, as the last row of the table expects.
    list.setText(QStringLiteral("previous"));
    list.Refresh();
    QStringList items;
    for (int i = 0; i < list.count(); ++i)
        items << list.itemText(i).mid(m_dev.size() + 1);
    // Takes the part after the last slash; a text without a slash, such as the one set above,
    // stays whole.
    items << QStringLiteral("text=") + list.Text().section(QLatin1Char('/'), -1);
    return items;
}

void TstSerialPortListLinux::linuxFamiliesAndPassOrder_data()
{
    QTest::addColumn<bool>("native");
    QTest::addColumn<bool>("cpx");
    QTest::addColumn<bool>("ftdi");
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<QStringList>("expected");

    // Shows the order of the passes: native, CP210x, FTDI, Bluetooth. That is why ttyUSB2 stands
    // before ttyUSB0; within a family the names are in order.
    QTest::newRow("all") << true << true << true << true
                         << QStringList{"ttyS0",    "ttyS1",   "ttyUSB2",   "ttyUSB0",
                                        "ttyUSB10", "rfcomm0", "text=ttyS0"};
    QTest::newRow("FTDI only, as the window")
        << false << false << true << false << QStringList{"ttyUSB0", "ttyUSB10", "text=ttyUSB0"};
    QTest::newRow("FTDI and native: native first")
        << true << false << true << false
        << QStringList{"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB10", "text=ttyS0"};
    QTest::newRow("CP210x and Bluetooth")
        << false << true << false << true << QStringList{"ttyUSB2", "rfcomm0", "text=ttyUSB2"};
    QTest::newRow("none: text left alone")
        << false << false << false << false << QStringList{"text=previous"};
}

void TstSerialPortListLinux::linuxFamiliesAndPassOrder()
{
    QFETCH(bool, native);
    QFETCH(bool, cpx);
    QFETCH(bool, ftdi);
    QFETCH(bool, bluetooth);
    QFETCH(QStringList, expected);
    QCOMPARE(refreshed(native, cpx, ftdi, bluetooth), expected);
}

void TstSerialPortListLinux::missingSysfsGivesNoPorts()
{
    // A folder that does not exist gives an empty result, not an exception.
    vostrel::LinuxPortSource source(m_dir.path().toStdString() + "/nowhere", "/dev");
    QVERIFY(source.ports().empty());
    const auto entries = vostrel::LinuxPortSource(m_sys.toStdString(), m_dev.toStdString()).ports();
    // The source itself does not order by family: rfcomm0 is its first entry, though the list
    // shows it last. Only the passes of the list group the ports.
    QCOMPARE(QString::fromStdString(entries.front().name), m_dev + QStringLiteral("/rfcomm0"));
}

void TstSerialPortListLinux::adapterIdentity_data()
{
    QTest::addColumn<QString>("tty");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("location");
    // The location is the name of the USB device's folder: bus 1, port 1, then port 4 of the hub
    // there.
    QTest::newRow("FTDI behind a hub") << "ttyUSB3"
                                       << "A6008isP"
                                       << "1-1.4";
    QTest::newRow("CP210x in a socket of the computer") << "ttyUSB7"
                                                        << "0001"
                                                        << "3-2";
    // A missing serial file empties only the serial number; the location is still found.
    QTest::newRow("no serial number") << "ttyUSB4"
                                      << ""
                                      << "1-2";
    QTest::newRow("not on USB") << "ttyS4"
                                << ""
                                << "";
    QTest::newRow("device link to nowhere") << "ttyUSB0"
                                            << ""
                                            << "";
}

void TstSerialPortListLinux::adapterIdentity()
{
    QFETCH(QString, tty);
    QFETCH(QString, serial);
    QFETCH(QString, location);
    // The shape of real sysfs: class/tty/NAME leads into the device tree, whose tty folder has a
    // device link to the driver's port, below the USB interface and the USB device.
    struct Tty
    {
        const char *name;
        const char *driver;
        const char *parent; // the tty's device, below devices/
        const char *serial; // the serial file of the USB device above it, if any
    };
    // The serial texts end in a line feed, as sysfs files do, and the expected values do not, so
    // the source has to strip it.
    const Tty ttys[] = {
        {"ttyUSB3", "ftdi_sio", "pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/ttyUSB3",
         "A6008isP\n"},
        {"ttyUSB7", "cp210x", "pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/ttyUSB7", "0001\n"},
        {"ttyUSB4", "ftdi_sio", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB4", nullptr},
        {"ttyS4", "serial8250", "platform/serial8250", nullptr},
    };
    QTemporaryDir dir;
    const QString classTty = dir.path() + QStringLiteral("/class/tty");
    QVERIFY(QDir().mkpath(classTty));
    for (const Tty &t : ttys) {
        const QString device = dir.path() + QStringLiteral("/devices/") + QLatin1String(t.parent);
        const QString ttyFolder = device + QStringLiteral("/tty/") + QLatin1String(t.name);
        QVERIFY(QDir().mkpath(ttyFolder));
        QVERIFY(QFile::link(QStringLiteral("/sys/bus/usb-serial/drivers/") + t.driver,
                            device + QStringLiteral("/driver")));
        // Closes the chain the source follows: the class entry leads to the tty folder, and this
        // link leads from there to the device, whose parent folders include the USB device.
        QVERIFY(QFile::link(device, ttyFolder + QStringLiteral("/device")));
        QVERIFY(QFile::link(ttyFolder, classTty + QLatin1Char('/') + QLatin1String(t.name)));
        if (t.serial) {
            // Climbs to the USB device, which holds the serial file. For ttyUSB3 it passes ttyUSB3
            // and the interface 1-1.4:1.0, whose name has a colon, and stops at 1-1.4.
            QDir usbDevice(device);
            while (usbDevice.dirName().contains(QLatin1Char(':')) ||
                   usbDevice.dirName().startsWith(QLatin1String("tty")))
                QVERIFY(usbDevice.cdUp());
            QFile file(usbDevice.filePath(QStringLiteral("serial")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed at the end of this block, so its content is on disk before the
            // source reads it.
            file.write(t.serial);
        }
    }
    // The shape of the other tests: a device folder whose driver link leads nowhere.
    QVERIFY(QDir().mkpath(classTty + QStringLiteral("/ttyUSB0/device")));
    QVERIFY(QFile::link(QStringLiteral("../../../nowhere/ftdi_sio"),
                        classTty + QStringLiteral("/ttyUSB0/device/driver")));

    const auto entries =
        vostrel::LinuxPortSource(classTty.toStdString(), dir.path().toStdString()).ports();
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const PortEntry &e) {
        // The slash makes the whole name match, not just its ending.
        return QString::fromStdString(e.name).endsWith(QLatin1Char('/') + tty);
    });
    // Must come before the entry is used, since the end iterator points to no entry.
    QVERIFY(found != entries.end());
    QCOMPARE(QString::fromStdString(found->serial), serial);
    QCOMPARE(QString::fromStdString(found->location), location);
}

QTEST_MAIN(TstSerialPortListLinux)
#include "tst_serialportlist_linux.moc"
