/*
 * Feeds Intel HEX text, plain or encrypted, to a HexLoader and compares the result, the log and
 * the bytes that end up in the FirmwareImage. Small helpers build the records, close them with the
 * end-of-file record and spell the expected log lines, while loadInto() runs one load from memory.
 * The log has a fixed order: the loading line, then either three summary lines or the errors of
 * the line that stopped the load. Encrypted cases get their loader from a PlvCodec, which also
 * encodes their plain text. Sizes follow from blocks of 128 bytes, the last one filled up with
 * 0xFF.
 */
#include "firmware/ciphererror.h"
#include "firmware/hexdigits.h"
#include "firmware/hexloader.h"
#include "firmware/plvcodec.h"
#include "firmware/rc4cipher.h"
#include "hexfixtures.h"
#include "testfirmware.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// `log` keeps each line the loader reports, with "Loading file" at index 0, so outcome() compares
// from index 1 on.
struct LoadResult
{
    bool ok = false;
    QStringList log;
};

// The image belongs to the caller, so a test can load into it twice or inspect it afterwards. An
// empty `filter` means plain text; otherwise it is handed to the loader to turn each line into
// plain hex.
LoadResult loadInto(FirmwareImage &image, const QByteArray &file, HexLoader::LineFilter filter = {})
{
    QBuffer buffer;
    // QBuffer ignores setData() while it is open, so the data has to be set before open().
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    LoadResult result;
    HexLoader loader(image, std::move(filter),
                     [&](const QString &line) { result.log.append(line); });
    result.ok = loader.load(buffer, "fw.hex");
    return result;
}

// The loader's three success lines, letter for letter, double spaces included. outcome() cuts the
// size out of the first one by position, so its 16-character prefix must not change.
QStringList summary(qint64 size, qint64 blocks, qint64 fill)
{
    return {"> BufferSize :  " + QString::number(size),
            "> PacketsNumber :  " + QString::number(blocks),
            "> Add FF :  " + QString::number(fill)};
}

// Lines count from 1 in this and the following messages.
QString format(int line)
{
    return "> Format error in .hex file, line " + QString::number(line);
}
QString length(int line)
{
    return "> Line length error in .hex file, line " + QString::number(line);
}
QString checksum(int line)
{
    return "> CheckSum error in .hex file, line " + QString::number(line);
}
// The number is that of the line where the record should stand, one past the last line read: a
// file of two lines gives 3.
QString noEnd(int line)
{
    return "> No end-of-file record at the end of .hex file, line " + QString::number(line);
}

// The records of a file, ended as every whole file is: the end-of-file record last.
QByteArray whole(QList<QByteArray> records)
{
    records.append(QByteArray(HexEndOfFileRecord));
    return joinLines(records);
}

// `position` counts from 1, with the start code ':' as 1. The count is at 2 and 3, the address at
// 4 to 7, the type at 8 and 9, and the data starts at 10. The line is taken by value, so the
// shared Rec16 stays as it is.
QByteArray withChar(QByteArray line, int position, char c)
{
    line[position - 1] = c;
    return line;
}

// With 16 data bytes the line has 1 + 2 + 4 + 2 + 32 + 2 = 43 characters, so its checksum digits
// are at positions 42 and 43. The tests below damage it by these positions.
const QByteArray Rec16 = HexRecordLine(HexDataRecord, 0x0000, ramp(16));

} // namespace

class TestHexLoader : public QObject
{
    Q_OBJECT
private slots:
    void hexDigits_data()
    {
        QTest::addColumn<char>("c");
        QTest::addColumn<int>("value");
        const char *digits = "0123456789ABCDEF";
        for (int k = 0; k < 16; ++k) {
            QTest::addRow("%c", digits[k]) << digits[k] << k;
            // Lower-casing leaves 0 to 9 as they are, so only A to F gain a new input here.
            QTest::addRow("lower %c", digits[k]) << char(QChar::toLower(char16_t(digits[k]))) << k;
        }
        // Neighbours of the digit ranges and bytes outside ASCII count as 0.
        for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', char(0xFF), char(0xC1)})
            QTest::addRow("0x%02x", quint8(c)) << c << 0;
    }
    void hexDigits()
    {
        QFETCH(char, c);
        QFETCH(int, value);
        QCOMPARE(int(HexDigit(c)), value);
        // `c` is tried as the high and then as the low digit, beside a digit that is not 0, so a
        // value spilling into its neighbour would show. For 'A' the results are 0xA1 and 0xFA.
        QCOMPARE(int(HexByte(c, '1')), value * 16 + 1);
        QCOMPARE(int(HexByte('F', c)), 0xF0 + value);
    }

    // Whole-file outcomes: the result, the log after the "Loading file" line, the final size.
    void outcome_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("log");

        // The data ends at 0x1224 + 16 = 0x1234 = 4660. Rounded up to blocks of 128 that is 37
        // blocks or 4736 bytes, 76 of them fill.
        QTest::newRow("data ending at 0x1234")
            << joinLines(
                   {HexRecordLine(HexDataRecord, 0x1224, ramp(16)), QByteArray(HexEndOfFileRecord)})
            << true << summary(4736, 37, 76);
        // 0x1200 is 4608, exactly 36 blocks, so no fill is added and no empty block follows.
        QTest::newRow("data ending at 0x1200")
            << joinLines(
                   {HexRecordLine(HexDataRecord, 0x11F0, ramp(16)), QByteArray(HexEndOfFileRecord)})
            << true << summary(4608, 36, 0);
        QTest::newRow("only end-of-file record")
            << joinLines({QByteArray(HexEndOfFileRecord)}) << true << summary(0, 0, 0);
        // The end is 65520 + 32 = 65552, beyond 16 bits. It takes 513 blocks, 65664 bytes, with
        // 112 of fill; an end cut to 16 bits would give 16 and a single block.
        QTest::newRow("record at 0xFFF0 with 32 bytes")
            << whole({HexRecordLine(HexDataRecord, 0xFFF0, ramp(32))}) << true
            << summary(65664, 513, 112);
        // The data ends at 0x14, but the empty record's address 0x0300 = 768 still counts as an
        // end, which makes 6 full blocks.
        QTest::newRow("zero-length data record raises the size")
            << whole({HexRecordLine(HexDataRecord, 0x0010, ramp(4)),
                      HexRecordLine(HexDataRecord, 0x0300, {})})
            << true << summary(768, 6, 0);
        // Here the end stays at 0x0304 = 772, giving 7 blocks and 896 - 772 = 124 fill bytes. A
        // later, lower record does not pull it back.
        QTest::newRow("zero-length data record below the end")
            << whole({HexRecordLine(HexDataRecord, 0x0300, ramp(4)),
                      HexRecordLine(HexDataRecord, 0x0010, {})})
            << true << summary(896, 7, 124);
        // The first record ends at 200, the second at 20. Taking the last end and not the largest
        // would give one block in place of two.
        QTest::newRow("overlap: size is the largest end")
            << whole({HexRecordLine(HexDataRecord, 0x0000, ramp(200)),
                      HexRecordLine(HexDataRecord, 0x0010, ramp(4))})
            << true << summary(256, 2, 56);
        QTest::newRow("lower-case digits")
            << whole({HexRecordLine(HexDataRecord, 0x0000, ramp(16, 0xA0)).toLower()}) << true
            << summary(128, 1, 112);
        QTest::newRow("last line without line end")
            << Rec16 + "\r\n" + QByteArray(HexEndOfFileRecord) << true << summary(128, 1, 112);
        // One byte at 0x0080 ends at 129, just into the second block, so 127 bytes are filled.
        QTest::newRow("LF and CR line ends")
            << Rec16 + "\n" + HexRecordLine(HexDataRecord, 0x0080, ramp(1)) + "\r" +
                   QByteArray(HexEndOfFileRecord) + "\n"
            << true << summary(256, 2, 127);
        // Position 10 is the high digit of the first data byte, which is 0 already. Reading 'G' as
        // 0 therefore changes neither data nor checksum.
        QTest::newRow("non-hex digit counts as 0")
            << whole({withChar(Rec16, 10, 'G')}) << true << summary(128, 1, 112);
        // The end-of-file record does not stop the reading; what matters is that the last record
        // is one.
        QTest::newRow("end-of-file record twice")
            << whole({Rec16, QByteArray(HexEndOfFileRecord)}) << true << summary(128, 1, 112);

        // A file whose records stop before the end-of-file record is cut short: a download that
        // the server's close ended at a line boundary, a copy broken off. It names the line where
        // the record belongs.
        QTest::newRow("no line at all") << QByteArray() << false << QStringList{noEnd(1)};
        QTest::newRow("cut at a line boundary")
            << joinLines({Rec16, HexRecordLine(HexDataRecord, 0x0010, ramp(16))}) << false
            << QStringList{noEnd(3)};
        QTest::newRow("cut without its last line end") << Rec16 << false << QStringList{noEnd(2)};
        QTest::newRow("data after the end-of-file record")
            << joinLines({Rec16, QByteArray(HexEndOfFileRecord),
                          HexRecordLine(HexDataRecord, 0x0010, ramp(16))})
            << false << QStringList{noEnd(4)};
        QTest::newRow("an extended address record last")
            << joinLines({Rec16, QByteArray(HexEndOfFileRecord),
                          HexRecordLine(0x04, 0, QByteArray("\x00\x00", 2))})
            << false << QStringList{noEnd(4)};

        QTest::newRow("line after end-of-file record is read")
            << joinLines({Rec16, QByteArray(HexEndOfFileRecord), "junk"}) << false
            << QStringList{format(3), length(3)};
        QTest::newRow("blank line at the end")
            << Rec16 + "\r\n" + QByteArray(HexEndOfFileRecord) + "\r\n\r\n"
            << false << QStringList{format(3), length(3)};
        QTest::newRow("fails all three tests, next line not read")
            << joinLines({Rec16, "X" + withChar(Rec16, 12, 'F').mid(1) + "00", "junk"}) << false
            << QStringList{format(2), length(2), checksum(2)};
        // An extra 00 adds nothing to the byte sum, so only the length is wrong.
        QTest::newRow("two characters too long, checksum fine")
            << joinLines({Rec16 + "00", QByteArray(HexEndOfFileRecord)}) << false
            << QStringList{length(1)};
        QTest::newRow("two characters too long, checksum bad")
            << whole({withChar(Rec16, 12, 'F') + "00"}) << false
            << QStringList{length(1), checksum(1)};
        QTest::newRow("checksum only")
            << whole({withChar(Rec16, 43, '9')}) << false << QStringList{checksum(1)};
        // Position 13 is the low digit of the second data byte. 'Z' is read as 0 without a format
        // error, and only the checksum shows the change.
        QTest::newRow("non-hex digit in a non-zero place")
            << whole({withChar(Rec16, 13, 'Z')}) << false << QStringList{checksum(1)};
        // ":00" has its start code but is too short for a record, so length is the one error. The
        // x lines after it go unreported because the load has ended.
        QTest::newRow("error on line 3 of 10")
            << joinLines({Rec16, Rec16, ":00", Rec16, "x", "x", "x", "x", "x", "x"}) << false
            << QStringList{length(3)};
        // Short lines are never read past their end; no checksum is computed for them.
        QTest::newRow("empty line")
            << QByteArray("\n") << false << QStringList{format(1), length(1)};
        QTest::newRow("start code only") << QByteArray(":") << false << QStringList{length(1)};
        // The count 0x10 calls for 43 characters and the line has 11.
        QTest::newRow("count says longer")
            << QByteArray(":1000000000") << false << QStringList{length(1)};
        QTest::newRow("record cut short") << Rec16.left(41) << false << QStringList{length(1)};
        // The explicit length is needed because the first byte is 0 and would end the literal. The
        // ':' is third, so the format test fails as well.
        QTest::newRow("binary junk")
            << QByteArray("\x00\xff:\x1a", 4) << false << QStringList{format(1), length(1)};
        // The count digits AA ask for 170 data bytes, 351 characters in all. The line has that
        // many, so a checksum is computed here and its error logged too.
        QTest::newRow("giant line without line end")
            << QByteArray(3 * 1024 * 1024, 'A') << false
            << QStringList{format(1), length(1), checksum(1)};
    }
    void outcome()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, ok);
        QFETCH(QStringList, log);
        FirmwareImage image;
        const LoadResult result = loadInto(image, file);
        // value(0) gives an empty text when nothing was logged, so the comparison fails cleanly
        // where at(0) would assert.
        QCOMPARE(result.log.value(0), QString("> Loading file :  fw.hex"));
        QCOMPARE(result.log.mid(1), log);
        QCOMPARE(result.ok, ok);
        // In a successful row the first expected line is "> BufferSize :  " and the size; skipping
        // those 16 characters leaves the number, such as 4736.
        if (ok)
            QCOMPARE(image.FirmwareSize(), log.at(0).mid(16).toLongLong());
    }

    void fillAndGaps()
    {
        FirmwareImage image;
        QVERIFY(loadInto(image, whole({HexRecordLine(HexDataRecord, 0x0010, ramp(4, 1)),
                                       HexRecordLine(HexDataRecord, 0x1224, ramp(16, 0x30))}))
                    .ok);
        const QByteArray bytes = image.bytes();
        QCOMPARE(bytes.size(), 4736);
        QCOMPARE(bytes.left(16), QByteArray(16, '\0'));
        QCOMPARE(bytes.mid(16, 4), ramp(4, 1));
        // In a new image the gap between the records, from 20 up to 0x1224, reads as 0. Only the
        // bytes after the last data, from 4660 on, are 0xFF.
        QCOMPARE(bytes.mid(20, 0x1224 - 20), QByteArray(0x1224 - 20, '\0'));
        QCOMPARE(bytes.mid(0x1224, 16), ramp(16, 0x30));
        QCOMPARE(bytes.mid(4660), QByteArray(76, char(0xFF)));
        QCOMPARE(image.blockCount(), 37);
    }

    void exactBlockWritesNoFill()
    {
        FirmwareImage image;
        QVERIFY(loadInto(image, whole({HexRecordLine(HexDataRecord, 0x11F0, QByteArray(16, 0x55))}))
                    .ok);
        // Looks one byte past the 4608 bytes in use, in the raw buffer and not in bytes(). A
        // needless extra block of fill would have put 0xFF there.
        QCOMPARE(image.FirmwareBuffer().at(4608), '\0');
    }

    void highRecordDoesNotWrap()
    {
        FirmwareImage image;
        QVERIFY(loadInto(image, whole({HexRecordLine(HexDataRecord, 0xFFF0, ramp(32, 1))})).ok);
        // The record crosses 65536. With 16-bit addresses its second half would land at 0 to 15,
        // and since the ramp starts at 1 such bytes could not pass for the zeros expected there.
        QCOMPARE(image.FirmwareBuffer().mid(65520, 32), ramp(32, 1));
        QCOMPARE(image.FirmwareBuffer().left(32), QByteArray(32, '\0'));
        QCOMPARE(image.bytes().mid(65552), QByteArray(112, char(0xFF)));
    }

    // Extended address records change nothing: every data record lands at its 16-bit address.
    // Data under a base other than 0 is noticed, for the programs to warn of.
    void extendedAddressIgnored_data()
    {
        QTest::addColumn<QList<QByteArray>>("before"); // records before the data at 0
        QTest::addColumn<QList<QByteArray>>("after");  // records after it
        QTest::addColumn<bool>("noticed");
        // Type 04 holds the upper 16 bits of the address, so 0001 means 0x10000. Type 02 holds a
        // paragraph, so 0x1000 times 16 gives the same base. The explicit lengths keep the zero
        // bytes in the literals.
        const QByteArray linear1 = HexRecordLine(0x04, 0, QByteArray("\x00\x01", 2));
        const QByteArray linear0 = HexRecordLine(0x04, 0, QByteArray("\x00\x00", 2));
        const QByteArray segment = HexRecordLine(0x02, 0, QByteArray("\x10\x00", 2));
        const QByteArray startLinear = HexRecordLine(0x05, 0, QByteArray("\x00\x00\x01\x00", 4));
        QTest::newRow("linear base 0x10000")
            << QList<QByteArray>{linear1} << QList<QByteArray>{} << true;
        QTest::newRow("segment base 0x10000")
            << QList<QByteArray>{segment} << QList<QByteArray>{} << true;
        QTest::newRow("base 0, as most tools write it first")
            << QList<QByteArray>{linear0} << QList<QByteArray>{} << false;
        // The last base set before the data counts: two non-zero bases followed by 0 are not
        // noticed.
        QTest::newRow("base set back to 0 before the data")
            << QList<QByteArray>{linear1, segment, linear0} << QList<QByteArray>{} << false;
        QTest::newRow("base set after the last data")
            << QList<QByteArray>{} << QList<QByteArray>{linear1} << false;
        QTest::newRow("start address only")
            << QList<QByteArray>{startLinear} << QList<QByteArray>{} << false;
    }
    void extendedAddressIgnored()
    {
        QFETCH(QList<QByteArray>, before);
        QFETCH(QList<QByteArray>, after);
        QFETCH(bool, noticed);
        FirmwareImage image;
        QBuffer buffer;
        // setData() comes before open(), and the one data record stands between the two lists, so
        // each row decides which base is in force when the data arrives.
        buffer.setData(whole(
            before + QList<QByteArray>{HexRecordLine(HexDataRecord, 0x0000, ramp(16, 7))} + after));
        buffer.open(QIODevice::ReadOnly);
        HexLoader loader(image);
        QVERIFY(loader.load(buffer, "fw.hex"));
        QCOMPARE(image.bytes().left(16), ramp(16, 7));
        QCOMPARE(image.FirmwareSize(), 128);
        // The notice does not fail the load; the caller has to ask for it afterwards.
        QCOMPARE(loader.extendedAddressIgnored(), noticed);
    }

    void laterRecordWins()
    {
        FirmwareImage image;
        QVERIFY(loadInto(image, whole({HexRecordLine(HexDataRecord, 0x0000, QByteArray(32, 0x11)),
                                       HexRecordLine(HexDataRecord, 0x0008, QByteArray(4, 0x22))}))
                    .ok);
        // The second record replaces bytes 8 to 11 only; the first one's bytes on both sides stay.
        QCOMPARE(image.bytes().left(16),
                 QByteArray(8, 0x11) + QByteArray(4, 0x22) + QByteArray(4, 0x11));
        QCOMPARE(image.FirmwareSize(), 128);
    }

    // The buffer is never cleared: a second load starts at size 0 and its gaps keep what the
    // first load left there.
    void secondLoadKeepsGaps()
    {
        FirmwareImage image;
        QVERIFY(
            loadInto(image, whole({HexRecordLine(HexDataRecord, 0x0000, QByteArray(200, 0x11))}))
                .ok);
        QCOMPARE(image.FirmwareSize(), 256);
        QVERIFY(loadInto(image, whole({HexRecordLine(HexDataRecord, 0x0020, QByteArray(16, 0x22))}))
                    .ok);
        QCOMPARE(image.FirmwareSize(), 128);
        const QByteArray bytes = image.bytes();
        QCOMPARE(bytes.left(32), QByteArray(32, 0x11));
        QCOMPARE(bytes.mid(32, 16), QByteArray(16, 0x22));
        // The second load ends at 48 and fills 48 to 127 with 0xFF, over the 0x11 the first load
        // had left there. Bytes 0 to 31 lie in a gap before the record, so they keep the old 0x11.
        QCOMPARE(bytes.mid(48), QByteArray(80, char(0xFF)));
    }

    // Every file starts from the keyed cipher: one codec loads the same file twice.
    void encryptedVectors()
    {
        // The codec stands outside the loop on purpose of the check: cipher state carried over
        // from the first round would garble the second.
        PlvCodec codec(testfirmware::VectorPassphrase);
        for (int round = 0; round < 2; ++round) {
            FirmwareImage image;
            QBuffer buffer;
            buffer.setData(testfirmware::vectorPlvFile());
            buffer.open(QIODevice::ReadOnly);
            QStringList log;
            HexLoader loader = codec.loader(image, [&](const QString &line) { log << line; });
            QVERIFY(loader.load(buffer, "vectors.plv"));
            QCOMPARE(log.mid(1), summary(128, 1, 96));
            // A fill of 96 puts the end of the data at 32, so the 0xFF at 16 to 31 are data from
            // the file and only the rest is fill.
            QCOMPARE(image.bytes(), ramp(16) + QByteArray(112, char(0xFF)));
        }
    }

    void encodeGivesTheVectors()
    {
        PlvCodec codec(testfirmware::VectorPassphrase);
        QCOMPARE(codec.encode(testfirmware::vectorHexFile()), testfirmware::vectorPlvFile());
        // LF and CR line ends and blank lines give the same file.
        QCOMPARE(codec.encode(testfirmware::vectorRecords().join("\n\n") + "\r"),
                 testfirmware::vectorPlvFile());
    }

    // Line numbers count the lines of the encrypted file.
    void encryptedErrorLineNumber()
    {
        PlvCodec codec(testfirmware::VectorPassphrase);
        // The third record gets a wrong last checksum digit before encoding. encode() does not
        // object to it; the error appears when the encrypted file is loaded.
        const QByteArray file = codec.encode(whole(
            {Rec16, HexRecordLine(HexDataRecord, 0x0010, ramp(16)), withChar(Rec16, 43, '0')}));
        FirmwareImage image;
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        QStringList log;
        HexLoader loader = codec.loader(image, [&](const QString &line) { log << line; });
        QVERIFY(!loader.load(buffer, "bad.plv"));
        QCOMPARE(log.mid(1), QStringList{checksum(3)});
    }

    void encryptedGiantLineRejected()
    {
        PlvCodec codec(testfirmware::VectorPassphrase);
        FirmwareImage image;
        QBuffer buffer;
        buffer.setData(QByteArray(2 * 1024 * 1024, 'A'));
        buffer.open(QIODevice::ReadOnly);
        QStringList log;
        HexLoader loader = codec.loader(image, [&](const QString &line) { log << line; });
        QVERIFY(!loader.load(buffer, "giant.plv"));
        // Asks only for the length error, and leaves open which other errors the deciphered text
        // brings with it.
        QVERIFY(log.contains(length(1)));
    }

    // An exception from the line filter must leave load() as it is, neither turned into a false
    // result nor into a log line. A caller can then tell a cipher fault from a bad file.
    void filterErrorPropagates()
    {
        TRc4Cipher cipher; // never keyed
        FirmwareImage image;
        QVERIFY_THROWS_EXCEPTION(CipherError,
                                 loadInto(image, joinLines({Rec16}), [&](const QByteArray &line) {
                                     return cipher.DecryptLine(line);
                                 }));
    }
};

QTEST_APPLESS_MAIN(TestHexLoader)
#include "tst_hexloader.moc"
