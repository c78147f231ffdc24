// The stand-in widgets: the progress bar's percentage and range, the hex view's lines, the log's
// line numbers.
#include "widgets/colorprogress.h"
#include "widgets/khexeditor.h"
#include "widgets/synmemo.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <stdexcept>

// Checks three widgets through their accessors and, where the drawing matters, through the pixels
// of a grabbed picture. The progress bar tests set a range and a value and compare the clamped
// value, the percentage and the width of the coloured part. The hex view tests load bytes from
// memory or a file and read back rows of 16 as address, digits and text. The memo test looks for
// dark pixels beside and inside the text area. Every test creates its own widget, so they can run
// in any order.
class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void progressPercentage_data()
    {
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("expectProgress");
        QTest::addColumn<QString>("expectText");
        QTest::newRow("start") << 100 << 0 << 0 << "0%";
        QTest::newRow("half") << 100 << 50 << 50 << "50%";
        // 200 / 3 is 66.67, and the fraction is dropped. In the same way 513 of 514 gives 99%, so
        // 100% appears only when the range is full.
        QTest::newRow("truncated") << 3 << 2 << 2 << "66%";
        QTest::newRow("one of 514 blocks") << 514 << 1 << 1 << "0%";
        QTest::newRow("513 of 514 blocks") << 514 << 513 << 513 << "99%";
        QTest::newRow("full") << 514 << 514 << 514 << "100%";
        QTest::newRow("above range") << 37 << 40 << 37 << "100%";
        QTest::newRow("below range") << 37 << -5 << 0 << "0%";
        QTest::newRow("empty range") << 0 << 3 << 0 << "0%";
        // 1999999999 * 100 does not fit in 32 bits, so the percentage needs a wider type.
        QTest::newRow("large range") << 2000000000 << 1999999999 << 1999999999 << "99%";
    }
    void progressPercentage()
    {
        QFETCH(int, maxValue);
        QFETCH(int, progress);
        QFETCH(int, expectProgress);
        QFETCH(QString, expectText);
        TColorProgress bar;
        // The range is set first so that the progress is clamped against this row's own maximum.
        bar.setMaxValue(maxValue);
        bar.setProgress(progress);
        QCOMPARE(bar.progress(), expectProgress);
        QCOMPARE(bar.text(), expectText);
        // What the user sees: the coloured part covers the share of the range done, also at the
        // edges of the range (an empty range paints nothing and divides by nothing).
        constexpr int Width = 228;
        bar.resize(Width, 16);
        const QImage image = bar.grab().toImage();
        // Half of the range gives 50 * 228 / 100 = 114 pixels, so the left sample at 10 is
        // coloured and the right one at 217 is not. The 64-bit product keeps the large range from
        // overflowing.
        const qint64 filled = maxValue > 0 ? qint64(expectProgress) * Width / maxValue : 0;
        const QColor colour(164, 133, 188);
        QCOMPARE(image.pixelColor(10, 3) == colour, filled > 10);
        QCOMPARE(image.pixelColor(Width - 11, 3) == colour, filled > Width - 11);
    }

    void progressKeptInRangeWhenMaximumShrinks()
    {
        TColorProgress bar;
        bar.setProgress(80);
        // Lowering the maximum cuts the progress already set, from 80 to 40.
        bar.setMaxValue(40);
        QCOMPARE(bar.progress(), 40);
        QCOMPARE(bar.text(), QString("100%"));
        QCOMPARE(bar.foreColor(), QColor(164, 133, 188));
        QCOMPARE(bar.backColor(), QColor(Qt::white));
    }

    void progressFillsWithItsColour()
    {
        TColorProgress bar;
        bar.resize(200, 16);
        bar.setMaxValue(4);
        // A quarter of 200 pixels is 50, so x = 10 lies in the coloured part and x = 190 in the
        // background.
        bar.setProgress(1);
        const QImage image = bar.grab().toImage();
        QCOMPARE(image.pixelColor(10, 3), QColor(164, 133, 188));
        QCOMPARE(image.pixelColor(190, 3), QColor(Qt::white));
    }

    void hexRows()
    {
        QByteArray data;
        // 16 control bytes, then 14 letters with two more bytes, then one space: 33 bytes, which
        // makes two full rows and a third with a single byte.
        for (int i = 0; i < 0x10; ++i)
            data.append(char(i));
        data.append("ABCDEFGHIJKLMN\x7F\x80");
        data.append(' ');
        TKHexEditor hex;
        hex.setData(data);
        QCOMPARE(hex.rowCount(), 3);
        QCOMPARE(hex.addressText(0), QString("00000000"));
        QCOMPARE(hex.addressText(2), QString("00000020"));
        QCOMPARE(hex.digitsText(0), QString("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
        // The bytes 7F and 80 show as dots, while the space in the last row shows as itself.
        QCOMPARE(hex.textText(1), QString("ABCDEFGHIJKLMN.."));
        QCOMPARE(hex.digitsText(1), QString("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 7F 80"));
        QCOMPARE(hex.textText(2), QString(" "));
        QCOMPARE(hex.digitsText(2), QString("20"));
        QCOMPARE(hex.textText(0), QString(16, '.'));
        // A row past the end gives an empty text.
        QCOMPARE(hex.addressText(3), QString());
    }

    void hexLoadsFileAndClears()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.bin");
        // 65664 bytes are 4104 rows of 16. The last row starts at 4103 * 16 = 65648, hex 10070,
        // and the changed byte at FFF0 opens row FFF.
        QByteArray image(65664, char(0xFF));
        image[0xFFF0] = char(0xAB);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }
        TKHexEditor hex;
        hex.loadFromFile(path);
        QCOMPARE(hex.data(), image);
        QCOMPARE(hex.rowCount(), 4104);
        QCOMPARE(hex.addressText(4103), QString("00010070"));
        QCOMPARE(hex.digitsText(0xFFF), QString("AB FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"));

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, hex.loadFromFile(dir.filePath("missing")));
        // A failed load keeps the bytes shown before.
        QCOMPARE(hex.data(), image);
        hex.clear();
        QCOMPARE(hex.rowCount(), 0);
    }

    // The gutter numbers every line beside it and nothing below the last, and the text is drawn
    // to the right of the gutter.
    void synMemoNumbersItsLines()
    {
        TSynMemo memo;
        memo.resize(300, 200);
        memo.setPlainText("a\nb\nc");
        memo.show();
        // The gutter and viewport positions are read only once the window is on screen and laid
        // out.
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        const QImage image = memo.grab().toImage();
        const QRect viewport = memo.viewport()->geometry();
        const auto inkIn = [&](int line, int fromX, int toX) {
            // The line's row in the memo's picture: the cursor's place in the viewport, moved.
            QRect row = memo.cursorRect(QTextCursor(memo.document()->firstBlock()));
            // The cursor's rectangle counts from the viewport, the picture from the memo, hence
            // the added top. Moving by whole row heights works because the three short lines have
            // equal height and do not wrap.
            row.translate(0, line * row.height() + viewport.top());
            for (int y = row.top(); y <= row.bottom(); ++y)
                for (int x = fromX; x < toX; ++x)
                    if (qGray(image.pixel(x, y)) < 128)
                        return true;
            return false;
        };
        const int gutterLeft = memo.contentsRect().left();
        for (int line = 0; line < 3; ++line) {
            QVERIFY2(inkIn(line, gutterLeft, viewport.left() - 1),
                     qPrintable(QString::number(line)));
            QVERIFY2(inkIn(line, viewport.left(), viewport.right()),
                     qPrintable(QString::number(line)));
        }
        // Index 3 is the row just below the last line, where the gutter must stay empty.
        QVERIFY(!inkIn(3, gutterLeft, viewport.left() - 1));
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
