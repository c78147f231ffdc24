// CRC-16/XMODEM known answers and the 133-byte block layout, including block numbers that wrap.
#include "protocol/crc16.h"
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"

#include <QTest>

using namespace vostrel;

// Checks Crc16 and XmodemBlock::build by their results alone, with no device and no application
// object. Qt Test calls a slot ending in _data first, and its rows feed the QFETCH calls of the
// slot it is named after. The CRC is held against fixed numbers; the layout test then uses Crc16
// for the trailer it expects, and adds a fixed trailer that does not depend on it. No slot shares
// state with another.
class TestXmodemBlock : public QObject
{
    Q_OBJECT
private slots:
    void crc_data();
    void crc();
    void crcCountZeroOrLessReturnsInitial();
    void singleBlockLayout();
    void blockNumbersWrapWhileOffsetGrows_data();
    void blockNumbersWrapWhileOffsetGrows();
    void blockOutsideImageThrows();
};

void TestXmodemBlock::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint16>("polynomial");
    QTest::addColumn<quint16>("initial");
    QTest::addColumn<quint16>("expected");
    QTest::newRow("check value") << QByteArray("123456789") << quint16(0x1021) << quint16(0)
                                 << quint16(0x31C3);
    // The same CRC comes back as the trailer bytes ED A9 in singleBlockLayout.
    QTest::newRow("fill block") << QByteArray(128, char(0xFF)) << quint16(0x1021) << quint16(0)
                                << quint16(0xEDA9);
    // From an initial value of 0, zero bytes leave the CRC at 0, so 0 is the true result here.
    QTest::newRow("zero block") << QByteArray(128, 0) << quint16(0x1021) << quint16(0)
                                << quint16(0);
    // CRC-16/IBM-3740 (same polynomial, initial 0xFFFF): check value 0x29B1.
    QTest::newRow("initial value used")
        << QByteArray("123456789") << quint16(0x1021) << quint16(0xFFFF) << quint16(0x29B1);
    // CRC-16/UMTS (polynomial 0x8005, unreflected, initial 0): check value 0xFEE8.
    QTest::newRow("polynomial used")
        << QByteArray("123456789") << quint16(0x8005) << quint16(0) << quint16(0xFEE8);
}

void TestXmodemBlock::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(quint16, polynomial);
    QFETCH(quint16, initial);
    QFETCH(quint16, expected);
    QCOMPARE(Crc16(data.constData(), qint32(data.size()), polynomial, initial), expected);
}

void TestXmodemBlock::crcCountZeroOrLessReturnsInitial()
{
    const char data[] = "123456789";
    QCOMPARE(Crc16(data, 0, 0x1021, 0x1234), quint16(0x1234));
    // The count is signed: taken as unsigned, -5 would run far past the array.
    QCOMPARE(Crc16(data, -5, 0x1021, 0xBEEF), quint16(0xBEEF));
    // With nothing to read the pointer may be null, so it must not be dereferenced before the
    // count is looked at.
    QCOMPARE(Crc16(static_cast<const char *>(nullptr), 0, 0x1021, 7), quint16(7));
}

void TestXmodemBlock::singleBlockLayout()
{
    QByteArray image(128, 0);
    // 7 is odd, so the 128 values (3, 10, 17, ...) all differ modulo 256, and a shifted or swapped
    // data byte shows.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 3);
    const QByteArray block = XmodemBlock::build(image, 1);
    QCOMPARE(block.size(), 133);
    QCOMPARE(block.left(3), QByteArray("\x01\x01\xFE", 3));
    QCOMPARE(block.mid(3, 128), image);
    const quint16 crc = Crc16(image.constData(), 128, 0x1021, 0);
    // The CRC goes out high byte first: 0xEDA9 is sent as ED, then A9.
    QCOMPARE(quint8(block.at(131)), quint8(crc >> 8));
    QCOMPARE(quint8(block.at(132)), quint8(crc & 0xFF));

    const QByteArray fill = XmodemBlock::build(QByteArray(128, char(0xFF)), 1);
    QCOMPARE(fill.right(2), QByteArray("\xED\xA9"));
    QCOMPARE(XmodemBlock::build(QByteArray(128, 0), 1).right(2), QByteArray(2, 0));
}

void TestXmodemBlock::blockNumbersWrapWhileOffsetGrows_data()
{
    QTest::addColumn<int>("packetIndex");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("1") << 1 << QByteArray("\x01\x01\xFE", 3);
    // The length is given because the complement of 0xFF is a zero byte, at which a plain C string
    // would end.
    QTest::newRow("255") << 255 << QByteArray("\x01\xFF\x00", 3);
    // 256 & 0xFF is 0, so the number after 255 is 0 and not 1; its complement is FF.
    QTest::newRow("256") << 256 << QByteArray("\x01\x00\xFF", 3);
    QTest::newRow("257") << 257 << QByteArray("\x01\x01\xFE", 3);
    QTest::newRow("512") << 512 << QByteArray("\x01\x00\xFF", 3);
}

void TestXmodemBlock::blockNumbersWrapWhileOffsetGrows()
{
    QFETCH(int, packetIndex);
    QFETCH(QByteArray, header);
    // Every block of the image carries its own index, so a wrong offset shows.
    QByteArray image;
    // The first byte holds the high part of the index, the other 127 the low part: block 1 is 00
    // 01 01 ..., block 257 is 01 01 01 ...
    for (int b = 1; b <= 512; ++b) {
        QByteArray data(128, char(b & 0xFF));
        data[0] = char(b >> 8);
        image += data;
    }
    const QByteArray block = XmodemBlock::build(image, packetIndex);
    QCOMPARE(block.left(3), header);
    // The offset comes from the full index: block 257 has the header of block 1, but its data
    // starts at 256 * 128 = 32768.
    QCOMPARE(block.mid(3, 128), image.mid(qsizetype(packetIndex - 1) * 128, 128));
}

void TestXmodemBlock::blockOutsideImageThrows()
{
    const QByteArray image(256, 'x');
    // 256 bytes are blocks 1 and 2; block 3 would start right at the end.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, XmodemBlock::build(image, 3));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, XmodemBlock::build(image, 0));
    // A block that is only partly there is refused, not padded.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, XmodemBlock::build(QByteArray(100, 'x'), 1));
}

QTEST_APPLESS_MAIN(TestXmodemBlock)
#include "tst_xmodemblock.moc"
