/*
 * Checks how a LineReader splits raw bytes into lines. Most cases go through readAll(), which
 * collects lines from a buffer until readLine() returns false; the others drive the reader
 * directly to see its length limit, its end and a failing device. CR LF, LF and CR each end one
 * line, and a line end at the very end of the input opens no further line.
 */
#include "firmware/linereader.h"

#include <QBuffer>
#include <QTest>

using namespace vostrel;

namespace {
// The default limit of 1048576 bytes is far above the longest line in the table, so no row is cut.
QList<QByteArray> readAll(const QByteArray &bytes, qsizetype maxLine = 1 << 20)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    LineReader reader(buffer, maxLine);
    QList<QByteArray> lines;
    QByteArray line;
    // False means the end of the input. A read error throws instead, so it cannot pass for a short
    // file.
    while (reader.readLine(line))
        lines.append(line);
    return lines;
}
} // namespace

class TestLineReader : public QObject
{
    Q_OBJECT
private slots:
    void splits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QByteArray>>("lines");
        // No bytes give no line, whereas a lone line end, further down, gives one empty line.
        QTest::newRow("nothing") << QByteArray() << QList<QByteArray>{};
        QTest::newRow("no line end") << QByteArray("a") << QList<QByteArray>{"a"};
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("lf") << QByteArray("a\nb\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("cr") << QByteArray("a\rb\r") << QList<QByteArray>{"a", "b"};
        QTest::newRow("mixed") << QByteArray("a\rb\nc\r\nd")
                               << QList<QByteArray>{"a", "b", "c", "d"};
        // Only CR followed by LF is taken as one end; in the reverse order there is an empty line
        // between the two.
        QTest::newRow("lf cr is two ends")
            << QByteArray("a\n\rb") << QList<QByteArray>{"a", "", "b"};
        QTest::newRow("blank line at end") << QByteArray("a\r\n\r\n") << QList<QByteArray>{"a", ""};
        QTest::newRow("only a line end") << QByteArray("\n") << QList<QByteArray>{""};
        QTest::newRow("bytes kept as they are")
            << QByteArray("\x00\xff\xc3\x28\x1a", 5) + "\nz"
            << QList<QByteArray>{QByteArray("\x00\xff\xc3\x28\x1a", 5), "z"};
        // CR as the last byte of one read and LF as the first of the next.
        QTest::newRow("crlf across reads")
            << QByteArray(65535, 'x') + "\r\ny" << QList<QByteArray>{QByteArray(65535, 'x'), "y"};
    }
    void splits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(readAll(bytes), lines);
    }

    void longLineIsCutAndSkipped()
    {
        QBuffer buffer;
        buffer.setData(QByteArray(300000, 'A') + "\nnext");
        buffer.open(QIODevice::ReadOnly);
        LineReader reader(buffer, 4096);
        QByteArray line;
        QVERIFY(reader.readLine(line));
        // The line is cut to its first 4096 bytes. The other 295904 are dropped up to the LF, so
        // the next call returns "next" and not the remainder.
        QCOMPARE(line, QByteArray(4096, 'A'));
        QVERIFY(reader.lastLineTruncated());
        QVERIFY(reader.readLine(line));
        QCOMPARE(line, QByteArray("next"));
        // The flag speaks for the last line only and is cleared by a line that fits.
        QVERIFY(!reader.lastLineTruncated());
        QVERIFY(reader.atEnd());
        QVERIFY(!reader.readLine(line));
    }

    void readErrorThrows()
    {
        QBuffer buffer; // not open: reading fails
        // Constructing the reader on a closed device does not throw; the error comes with the
        // first readLine().
        LineReader reader(buffer);
        QByteArray line;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, reader.readLine(line));
    }
};

QTEST_APPLESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
