// Cross-check: images that the loader builds from plain .hex files, compared byte for byte with
// the images that srec_cat (srecord) builds from the same files, gaps filled with 0x00 and the
// tail with 0xFF up to whole 128-byte blocks.
#include "firmware/firmwarefile.h"
#include "firmware/hexloader.h"
#include "hexfixtures.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Each call advances the caller's generator, so the bytes a row gets depend on the draws made
// before it: a new draw changes the data of the rows after it.
QByteArray randomBytes(QRandomGenerator &random, int count)
{
    QByteArray out(count, '\0');
    for (char &c : out)
        c = char(random.bounded(256));
    return out;
}

} // namespace

class TestSrecCross : public QObject
{
    Q_OBJECT

    QString m_srecCat;
    // Shared by the rows: each one overwrites in.hex and must not find the out.bin of the row
    // before.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        m_srecCat = QStandardPaths::findExecutable("srec_cat");
        // A failure here ends the whole test before any row runs, so a machine without the tool
        // cannot pass by skipping.
        if (m_srecCat.isEmpty())
            QFAIL("srec_cat is not installed (the scripts install it: Debian package srecord)");
        QVERIFY(m_dir.isValid());
    }

    void sameImage_data()
    {
        QTest::addColumn<QByteArray>("file");
        QRandomGenerator random(20261215);

        // Data ends at 0x1234 (4660), so the image is 4736 bytes, 37 blocks, the last 76 of them
        // 0xFF.
        QTest::newRow("gap, tail in mid-block") << joinLines(
            {HexRecordLine(HexDataRecord, 0x0010, QByteArray::fromHex("DEADBEEF")),
             HexRecordLine(HexDataRecord, 0x1224, ramp(16)), QByteArray(HexEndOfFileRecord)});

        QList<QByteArray> lines;
        for (int address = 0x0100; address < 0x0800; address += 16 + 32)
            lines.append(
                HexRecordLine(HexDataRecord, quint16(address), randomBytes(random, 16)).toLower());
        // Ends at 0x1000, exactly 32 blocks: no tail is added.
        lines.append(HexRecordLine(HexDataRecord, 0x0FF0, randomBytes(random, 16)));
        lines.append(QByteArray(HexEndOfFileRecord));
        QTest::newRow("lower case, many gaps, ends on a block") << joinLines(lines, "\n");

        lines.clear();
        // 64 records, from 0x3F01 down to 0x0040: the 64 bytes below the last one are a gap at the
        // start of the image.
        for (int address = 0x4000 - 255; address >= 0; address -= 255)
            lines.append(HexRecordLine(HexDataRecord, quint16(address), randomBytes(random, 255)));
        lines.append(QByteArray(HexEndOfFileRecord));
        QTest::newRow("255-byte records in descending order") << joinLines(lines);

        lines.clear();
        // The counter is an int because a 16-bit one would wrap to 0 after 0xFFF0 and never reach
        // the limit.
        for (int address = 0; address < 0x10000; address += 16)
            lines.append(HexRecordLine(HexDataRecord, quint16(address), randomBytes(random, 16)));
        lines.append(QByteArray(HexEndOfFileRecord));
        QTest::newRow("whole 64 KiB") << joinLines(lines);
    }
    void sameImage()
    {
        QFETCH(QByteArray, file);
        const QString hexPath = m_dir.filePath("in.hex");
        const QString binPath = m_dir.filePath("out.bin");
        {
            // The scope closes the file, which flushes it, before the loader and srec_cat read it
            // by name.
            QFile hex(hexPath);
            QVERIFY(hex.open(QIODevice::WriteOnly));
            hex.write(file);
        }
        QFile::remove(binPath);

        FirmwareImage image;
        HexLoader loader(image);
        QVERIFY(loader.load(*FirmwareFile::open(hexPath), hexPath));

        QProcess srecCat;
        // The order of the fills matters: a fill writes only where no data is yet. The first puts
        // 0x00 in the holes from 0 to the end of the data, which leaves just the tail up to the
        // next multiple of 128 for 0xFF.
        srecCat.start(m_srecCat,
                      {hexPath,  "-Intel",    "-fill", "0x00", "0",  "(",     "-max-addr", hexPath,
                       "-Intel", ")",         "-fill", "0xFF", "0",  "(",     "-max-addr", hexPath,
                       "-Intel", "-round-up", "128",   ")",    "-o", binPath, "-Binary"});
        QVERIFY(srecCat.waitForFinished(30000));
        QVERIFY2(srecCat.exitCode() == 0, srecCat.readAllStandardError().constData());
        QFile bin(binPath);
        QVERIFY(bin.open(QIODevice::ReadOnly));
        const QByteArray reference = bin.readAll();

        QCOMPARE(image.FirmwareSize(), reference.size());
        QVERIFY(image.bytes() == reference);
    }
};

QTEST_GUILESS_MAIN(TestSrecCross)
#include "tst_sreccross.moc"
