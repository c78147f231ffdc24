// Outside text as it is shown: every control character that a terminal or a line of the window
// would act on is written as an escape, everything else stays as it came, and a text of any
// length is cut, never inside a character.
#include "text/showntext.h"

#include <QTest>

using namespace vostrel;

// Each data function pairs an input with the exact text expected; the first set looks at escaping,
// the second at the length limit.
class TestShownText : public QObject
{
    Q_OBJECT
private slots:
    void escapesWhatWouldAct_data();
    void escapesWhatWouldAct();
    void cutsAtItsLength_data();
    void cutsAtItsLength();
};

void TestShownText::escapesWhatWouldAct_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text") << "Not Found"
                                << "Not Found";
    QTest::newRow("letters of any script")
        << QString::fromUtf8("Gerät über 東京 😀") << QString::fromUtf8("Gerät über 東京 😀");
    // Only the control characters are replaced: the ESC becomes \x1b and the BEL \x07, while the
    // printable rest of the sequence stays.
    QTest::newRow("a window title set") << "\x1b]0;owned\x07"
                                        << "\\x1b]0;owned\\x07";
    QTest::newRow("a line erased and a green updated") << "x\r\x1b[2K\x1b[32mupdated\x1b[0m"
                                                       << "x\\x0d\\x1b[2K\\x1b[32mupdated\\x1b[0m";
    QTest::newRow("a new line") << "a\nb"
                                << "a\\x0ab";
    // QChar adds the single character U+009B; the byte 9Bh alone inside a literal would not be
    // valid UTF-8.
    QTest::newRow("DEL and a C1 control") << QString("a\x7f") + QChar(0x9b) + "2J"
                                          << "a\\x7f\\x9b2J";
    QTest::newRow("a name written backwards") << QString("pid ") + QChar(0x202e) + "tac"
                                              << "pid \\u202etac";
    QTest::newRow("a line separator") << QString("a") + QChar(0x2028) + "b"
                                      << "a\\u2028b";
    // The backslash is not doubled, so a path stays readable.
    QTest::newRow("a backslash stays") << "C:\\Temp"
                                       << "C:\\Temp";
}

void TestShownText::escapesWhatWouldAct()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(shownText(text), shown);
    // JSON escapes by itself: its text keeps what came.
    QCOMPARE(shownText(text, ShownTextMaxLength, false), text);
}

void TestShownText::cutsAtItsLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("maxLength");
    QTest::addColumn<QString>("shown");
    QTest::newRow("as long as it may be") << QString(10, 'a') << qsizetype(10) << QString(10, 'a');
    // Seven letters and three dots make the ten allowed.
    QTest::newRow("one too long") << QString(11, 'a') << qsizetype(10) << "aaaaaaa...";
    // Four escapes of four characters would take 16. Beside the dots 7 are left, and a second
    // escape would need 8, so one remains and none is cut in two.
    QTest::newRow("escapes count") << QString(4, '\x1b') << qsizetype(10) << "\\x1b...";
    // The text has 11 UTF-16 units. Seven are left beside the dots, and the first emoji would take
    // the seventh and eighth, so it goes as a whole.
    QTest::newRow("a pair of surrogates is one character")
        << QString::fromUtf8("aaaaaa😀😀a") << qsizetype(10) << QString::fromUtf8("aaaaaa...");
    QTest::newRow("five megabytes of a reason")
        << QString(5 * 1024 * 1024, 'r') << ShownTextMaxLength
        << QString(ShownTextMaxLength - 3, 'r') + "...";
}

void TestShownText::cutsAtItsLength()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, maxLength);
    QFETCH(QString, shown);
    QCOMPARE(shownText(text, maxLength), shown);
    // The dots count towards the limit; the result may fall short of it, by 3 in the escape row.
    QVERIFY(shownText(text, maxLength).size() <= maxLength);
}

QTEST_GUILESS_MAIN(TestShownText)
#include "tst_showntext.moc"
