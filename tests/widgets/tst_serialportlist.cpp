// TSerialPortList with the Linux port source on a fake sysfs tree, with a fixed source for the
// text rules and the refresh on drop-down, and the Windows registry name rules by table.
#include "serial/portsource_linux.h"
#include "serial/registryportname.h"
#include "serial/staticportsource.h"
#include "widgets/serialportlist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using vostrel::PortEntry;
using vostrel::PortFamily;

Q_DECLARE_METATYPE(vostrel::PortFamily)

class TstSerialPortList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newList();
    void linuxFamiliesAndPassOrder_data();
    void linuxFamiliesAndPassOrder();
    void missingSysfsGivesNoPorts();
    void textRules();
    void duplicatesStay();
    void unreadablePortStopsTheRefresh();
    void dropDownRefreshes();
    void registryValueNames_data();
    void registryValueNames();
    void registryData();

private:
    // A tty folder under the fake sysfs with a device/driver link to the named driver (none when
    // empty); the link target does not exist, as the driver folder need not.
    void addTty(const QString &name, const QString &driver, bool viaDeviceLink = false);
    QStringList refreshed(bool native, bool cpx, bool ftdi, bool bluetooth);

    QTemporaryDir m_dir;
    QString m_sys;
    QString m_dev;
};

void TstSerialPortList::addTty(const QString &name, const QString &driver, bool viaDeviceLink)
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

void TstSerialPortList::initTestCase()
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

QStringList TstSerialPortList::refreshed(bool native, bool cpx, bool ftdi, bool bluetooth)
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

void TstSerialPortList::newList()
{
    TSerialPortList list;
    QVERIFY(list.DetectNativePort() && list.DetectFTDI() && list.DetectCPX() &&
            list.DetectBluetooth());
    QCOMPARE(list.count(), 0);
    QVERIFY(list.portSource() != nullptr);
}

void TstSerialPortList::linuxFamiliesAndPassOrder_data()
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

void TstSerialPortList::linuxFamiliesAndPassOrder()
{
    QFETCH(bool, native);
    QFETCH(bool, cpx);
    QFETCH(bool, ftdi);
    QFETCH(bool, bluetooth);
    QFETCH(QStringList, expected);
    QCOMPARE(refreshed(native, cpx, ftdi, bluetooth), expected);
}

void TstSerialPortList::missingSysfsGivesNoPorts()
{
    vostrel::LinuxPortSource source(m_dir.path().toStdString() + "/nowhere", "/dev");
    QVERIFY(source.ports().empty());
    const auto entries = vostrel::LinuxPortSource(m_sys.toStdString(), m_dev.toStdString()).ports();
    QCOMPARE(QString::fromStdString(entries.front().name), m_dev + QStringLiteral("/rfcomm0"));
}

void TstSerialPortList::textRules()
{
    auto source = std::make_shared<vostrel::StaticPortSource>();
    TSerialPortList list;
    list.setPortSource(source);
    list.setText(QStringLiteral("COM9"));
    list.Refresh();
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.Text(), QStringLiteral("COM9"));

    source->setPorts({{PortFamily::FTDI, "COM3", {}}, {PortFamily::FTDI, "COM4", {}}});
    list.Refresh();
    list.setCurrentIndex(1);
    QCOMPARE(list.Text(), QStringLiteral("COM4"));
    list.Refresh(); // the first item is chosen again
    QCOMPARE(list.Text(), QStringLiteral("COM3"));

    source->setPorts({});
    list.Refresh();
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.Text(), QStringLiteral("COM3"));
}

void TstSerialPortList::duplicatesStay()
{
    TSerialPortList list;
    list.setPortSource(std::make_shared<vostrel::StaticPortSource>(
        std::vector<PortEntry>{{PortFamily::FTDI, "COM3", {}},
                               {PortFamily::FTDI, "COM3", {}},
                               {PortFamily::None, "X", {}}}));
    list.Refresh();
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.itemText(1), QStringLiteral("COM3"));
}

void TstSerialPortList::unreadablePortStopsTheRefresh()
{
    TSerialPortList list;
    list.setPortSource(std::make_shared<vostrel::StaticPortSource>(
        std::vector<PortEntry>{{PortFamily::FTDI, {}, "Invalid data type for '\\Device\\VCP1'"},
                               {PortFamily::Native, "COM1", {}},
                               {PortFamily::FTDI, "COM5", {}}}));
    list.setText(QStringLiteral("COM7"));
    QString message;
    try {
        list.Refresh();
    } catch (const std::runtime_error &e) {
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(message, QStringLiteral("Invalid data type for '\\Device\\VCP1'"));
    QCOMPARE(list.count(), 1); // the native pass ran first
    QCOMPARE(list.itemText(0), QStringLiteral("COM1"));
    QCOMPARE(list.Text(), QStringLiteral("COM7"));
}

void TstSerialPortList::dropDownRefreshes()
{
    auto source = std::make_shared<vostrel::StaticPortSource>(
        std::vector<PortEntry>{{PortFamily::FTDI, "/dev/ttyUSB0", {}}});
    TSerialPortList list;
    list.setPortSource(source);
    list.show();
    list.Refresh();
    QCOMPARE(list.count(), 1);

    // A second adapter is plugged in after start-up; the user has chosen nothing else.
    source->setPorts(
        {{PortFamily::FTDI, "/dev/ttyUSB0", {}}, {PortFamily::FTDI, "/dev/ttyUSB1", {}}});
    list.showPopup();
    list.hidePopup();
    QCOMPARE(list.count(), 2);

    // The chosen port stays chosen while it is present.
    list.setCurrentIndex(1);
    source->setPorts(
        {{PortFamily::FTDI, "/dev/ttyUSB2", {}}, {PortFamily::FTDI, "/dev/ttyUSB1", {}}});
    list.showPopup();
    list.hidePopup();
    QCOMPARE(list.itemText(0), QStringLiteral("/dev/ttyUSB2"));
    QCOMPARE(list.Text(), QStringLiteral("/dev/ttyUSB1"));
}

void TstSerialPortList::registryValueNames_data()
{
    QTest::addColumn<QByteArray>("valueName");
    QTest::addColumn<PortFamily>("family");
    QTest::newRow("native serial") << QByteArray("\\Device\\Serial0") << PortFamily::Native;
    QTest::newRow("native Stn") << QByteArray("\\Device\\Stn0") << PortFamily::Native;
    QTest::newRow("FTDI") << QByteArray("\\Device\\VCP0") << PortFamily::FTDI;
    QTest::newRow("CP210x") << QByteArray("\\Device\\Silabser0") << PortFamily::CPX;
    QTest::newRow("Bluetooth") << QByteArray("\\Device\\BthModem3") << PortFamily::Bluetooth;
    QTest::newRow("case matters") << QByteArray("\\Device\\serial0") << PortFamily::None;
    QTest::newRow("other driver") << QByteArray("\\Device\\ProlificSerial0") << PortFamily::None;
    QTest::newRow("tag elsewhere") << QByteArray("\\Dev\\VCP0") << PortFamily::None;
    QTest::newRow("8 characters") << QByteArray("\\Device\\") << PortFamily::None;
    QTest::newRow("9 characters") << QByteArray("\\Device\\S") << PortFamily::None;
    QTest::newRow("10 characters") << QByteArray("\\Device\\VC") << PortFamily::None;
    QTest::newRow("exactly the tag") << QByteArray("\\Device\\Bth") << PortFamily::Bluetooth;
    QTest::newRow("empty") << QByteArray() << PortFamily::None;
}

void TstSerialPortList::registryValueNames()
{
    QFETCH(QByteArray, valueName);
    QFETCH(PortFamily, family);
    QCOMPARE(vostrel::familyFromRegistryValueName(valueName.toStdString()), family);
}

void TstSerialPortList::registryData()
{
    using vostrel::portNameFromRegistryData;
    QCOMPARE(portNameFromRegistryData(std::string_view("COM4\0junk", 9)), std::string("COM4"));
    QCOMPARE(portNameFromRegistryData(std::string_view("COM12\0", 6)), std::string("COM12"));
    QCOMPARE(portNameFromRegistryData("com3 "), std::string("com3 "));
    QCOMPARE(portNameFromRegistryData(std::string_view("\0COM1", 5)), std::string());
}

QTEST_MAIN(TstSerialPortList)
#include "tst_serialportlist.moc"
