// TSerialPortList with a fixed source for the text rules and the refresh on drop-down, and the
// Windows registry name rules by table (the Linux port source: tst_serialportlist_linux).
#include "serial/registryportname.h"
#include "sim/staticportsource.h"
#include "widgets/serialportlist.h"

#include <QTest>

using vostrel::PortEntry;
using vostrel::PortFamily;

// Checks what TSerialPortList shows after a refresh and which text its box keeps, with port
// entries made up by the tests and handed over through a StaticPortSource. A test builds its own
// list, gives it a source, calls Refresh or opens the drop-down, and then compares the count, the
// items and the text, so no state passes from one test to the next. The registry tests call plain
// functions with byte strings and touch no registry. The slots ending in _data fill tables, and
// QTest runs the slot of the matching name once for each row.
Q_DECLARE_METATYPE(vostrel::PortFamily)

class TstSerialPortList : public QObject
{
    Q_OBJECT

private slots:
    void newList();
    void textRules_data();
    void textRules();
    void duplicatesStay();
    void unreadablePortStopsTheRefresh();
    void dropDownRefreshes();
    void registryValueNames_data();
    void registryValueNames();
    void registryData();
    void registryAdapterIdentity();
};

void TstSerialPortList::newList()
{
    TSerialPortList list;
    QVERIFY(list.DetectNativePort() && list.DetectFTDI() && list.DetectCPX() &&
            list.DetectBluetooth());
    // Building the list reads no ports; they come in with Refresh or the drop-down.
    QCOMPARE(list.count(), 0);
    // A source is set from the start, without a call to setPortSource.
    QVERIFY(list.portSource() != nullptr);
}

void TstSerialPortList::textRules_data()
{
    // The box becomes editable when it is first shown; before, it takes texts all the same.
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown") << true;
    QTest::newRow("never shown") << false;
}

void TstSerialPortList::textRules()
{
    QFETCH(bool, shown);
    // The test keeps its own pointer to the source, so it can change the ports later; the list
    // sees the change at its next refresh.
    auto source = std::make_shared<vostrel::StaticPortSource>();
    TSerialPortList list;
    list.setPortSource(source);
    if (shown) {
        list.show();
        QVERIFY(list.isEditable());
    }
    source->setPorts({{PortFamily::FTDI, "COM2", {}}});
    list.Refresh();
    QCOMPARE(list.Text(), QStringLiteral("COM2"));
    source->setPorts({});
    list.Refresh(); // the name stays, though it is no longer in the list
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.Text(), QStringLiteral("COM2"));
    list.setText(QStringLiteral("COM9"));
    list.Refresh();
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.Text(), QStringLiteral("COM9"));

    source->setPorts({{PortFamily::FTDI, "COM3", {}}, {PortFamily::FTDI, "COM4", {}}});
    list.Refresh();
    // Refresh on a filled list goes back to the first item even when another was chosen: COM4 at
    // index 1 gives way to COM3. The drop-down behaves differently, see dropDownRefreshes.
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
    // Two of the three entries arrive. Equal names are not merged, and the entry of family None
    // belongs to no pass, so X is left out.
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
    // The third field holds an error text in place of a name. The bad FTDI entry stands first in
    // the source, but COM1 is still added because the native pass comes before the FTDI pass; that
    // pass then throws and COM5 is never reached.
    list.setPortSource(std::make_shared<vostrel::StaticPortSource>(
        std::vector<PortEntry>{{PortFamily::FTDI, {}, "Invalid data type for '\\Device\\VCP1'"},
                               {PortFamily::Native, "COM1", {}},
                               {PortFamily::FTDI, "COM5", {}}}));
    list.setText(QStringLiteral("COM7"));
    // Stays empty if Refresh does not throw, so the comparison below fails in that case too.
    QString message;
    try {
        list.Refresh();
    } catch (const std::runtime_error &e) {
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(message, QStringLiteral("Invalid data type for '\\Device\\VCP1'"));
    QCOMPARE(list.count(), 1); // the native pass ran first
    QCOMPARE(list.itemText(0), QStringLiteral("COM1"));
    // The exception leaves the text alone, although the list now has an item that a full refresh
    // would have chosen.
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
    // Opening the drop-down is the only refresh here; the count goes from 1 to 2 without a call to
    // Refresh.
    list.showPopup();
    list.hidePopup();
    QCOMPARE(list.count(), 2);

    // The chosen port stays chosen while it is present.
    list.setCurrentIndex(1);
    source->setPorts(
        {{PortFamily::FTDI, "/dev/ttyUSB2", {}}, {PortFamily::FTDI, "/dev/ttyUSB1", {}}});
    list.showPopup();
    list.hidePopup();
    // The new first item proves that the ports were read again, while the text still names the
    // item chosen before.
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
    // This row and the next two end before a whole tag: the prefix alone is 8 characters, and VC
    // is one short of VCP. They must give None without a read past the end.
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
    // The length is passed because a plain literal would end at its first null. The name stops at
    // that null, and the bytes after it are ignored.
    QCOMPARE(portNameFromRegistryData(std::string_view("COM4\0junk", 9)), std::string("COM4"));
    QCOMPARE(portNameFromRegistryData(std::string_view("COM12\0", 6)), std::string("COM12"));
    // Without a null the whole data is the name, with its case and trailing space unchanged.
    QCOMPARE(portNameFromRegistryData("com3 "), std::string("com3 "));
    QCOMPARE(portNameFromRegistryData(std::string_view("\0COM1", 5)), std::string());
}

void TstSerialPortList::registryAdapterIdentity()
{
    using vostrel::ftdiBusDevice;
    using vostrel::serialFromUsbInstance;
    QCOMPARE(serialFromUsbInstance("A6008isP"), std::string("A6008isP"));
    QCOMPARE(serialFromUsbInstance("5&2a4e9b2f&0&2"), std::string());
    QCOMPARE(serialFromUsbInstance(""), std::string());

    // The port letter after the serial number names the channel of the chip.
    const auto single = ftdiBusDevice("VID_0403+PID_6001+A6008isPA");
    QCOMPARE(single.serial, std::string("A6008isP"));
    // The hardware ID is the first two parts, joined by an ampersand instead of the plus.
    QCOMPARE(single.usbHardwareId, std::string("VID_0403&PID_6001"));
    const auto dual = ftdiBusDevice("VID_0403+PID_6010+FT4ZK7XMB");
    QCOMPARE(dual.serial, std::string("FT4ZK7XM"));
    QCOMPARE(dual.usbHardwareId, std::string("VID_0403&PID_6010"));
    // An ID with ampersands, a missing third part, a port letter with nothing before it and an
    // empty string all give an empty serial number.
    for (const char *noSerial :
         {"VID_0403+PID_6001+5&2a4e9b2f&0&2A", "VID_0403+PID_6001", "VID_0403+PID_6001+A", ""})
        QVERIFY2(ftdiBusDevice(noSerial).serial.empty(), noSerial);
}

QTEST_MAIN(TstSerialPortList)
#include "tst_serialportlist.moc"
