// TSerialPortList with the Linux port source on a fake sysfs tree: the families, the order of the
// passes, and a missing sysfs.
#include "serial/portsource_linux.h"
#include "widgets/serialportlist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TstSerialPortListLinux : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linuxFamiliesAndPassOrder_data();
    void linuxFamiliesAndPassOrder();
    void missingSysfsGivesNoPorts();

private:
    // A tty folder under the fake sysfs with a device/driver link to the named driver (none when
    // empty); the link target does not exist, as the driver folder need not.
    void addTty(const QString &name, const QString &driver, bool viaDeviceLink = false);
    QStringList refreshed(bool native, bool cpx, bool ftdi, bool bluetooth);

    QTemporaryDir m_dir;
    QString m_sys;
    QString m_dev;
};

void TstSerialPortListLinux::addTty(const QString &name, const QString &driver, bool viaDeviceLink)
{
    // Real sysfs lists each tty as a link into the device tree; both shapes must work.
    QString folder = m_sys + QLatin1Char('/') + name;
    if (viaDeviceLink) {
        const QString real = m_dir.path() + QStringLiteral("/devices/usb1/") + name;
        QVERIFY(QDir().mkpath(real));
        QVERIFY(::symlink(real.toLocal8Bit().constData(), folder.toLocal8Bit().constData()) == 0);
        folder = real;
    } else {
        QVERIFY(QDir().mkpath(folder));
    }
    if (driver.isEmpty())
        return;
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/device")));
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
    addTty(QStringLiteral("console"), {});
    addTty(QStringLiteral("tty0"), {});
    addTty(QStringLiteral("ptmx"), {});
    addTty(QStringLiteral("rfcomm0"), {});
    addTty(QStringLiteral("ttyACM0"), QStringLiteral("cdc_acm"));
    addTty(QStringLiteral("ttyS1"), QStringLiteral("port"));
    addTty(QStringLiteral("ttyS0"), QStringLiteral("serial8250"));
    addTty(QStringLiteral("ttyUSB10"), QStringLiteral("ftdi_sio"), true);
    addTty(QStringLiteral("ttyUSB2"), QStringLiteral("cp210x"), true);
    addTty(QStringLiteral("ttyUSB0"), QStringLiteral("ftdi_sio"), true);
}

QStringList TstSerialPortListLinux::refreshed(bool native, bool cpx, bool ftdi, bool bluetooth)
{
    TSerialPortList list;
    list.setPortSource(
        std::make_shared<vostrel::LinuxPortSource>(m_sys.toStdString(), m_dev.toStdString()));
    list.setDetectNativePort(native);
    list.setDetectCPX(cpx);
    list.setDetectFTDI(ftdi);
    list.setDetectBluetooth(bluetooth);
    list.setText(QStringLiteral("previous"));
    list.Refresh();
    QStringList items;
    for (int i = 0; i < list.count(); ++i)
        items << list.itemText(i).mid(m_dev.size() + 1);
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
    vostrel::LinuxPortSource source(m_dir.path().toStdString() + "/nowhere", "/dev");
    QVERIFY(source.ports().empty());
    const auto entries = vostrel::LinuxPortSource(m_sys.toStdString(), m_dev.toStdString()).ports();
    QCOMPARE(QString::fromStdString(entries.front().name), m_dev + QStringLiteral("/rfcomm0"));
}

QTEST_MAIN(TstSerialPortListLinux)
#include "tst_serialportlist_linux.moc"
