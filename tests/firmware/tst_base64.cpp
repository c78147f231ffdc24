/*
 * Checks Base64Decode and Base64Encode against fixed texts, one data row to a case. Each _data
 * function fills the table that the function it is named after reads row by row. Decoding works in
 * groups of four characters: a last group that is incomplete is dropped without an error, and
 * padding does not end the text. Encoding is compared with the fixed text, then decoded back, then
 * compared with Qt's own encoder.
 */
#include "firmware/base64.h"

#include <QTest>

using namespace vostrel;

class TestBase64 : public QObject
{
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("three chars ignored") << QByteArray("Zm9") << QByteArray();
        QTest::newRow("one group") << QByteArray("Zm9v") << QByteArray("foo");
        QTest::newRow("one pad") << QByteArray("Zm8=") << QByteArray("fo");
        QTest::newRow("two pads") << QByteArray("Zg==") << QByteArray("f");
        // Padding in third place settles the group at one byte, so the A after it adds nothing.
        QTest::newRow("third is pad, fourth not") << QByteArray("Zg=A") << QByteArray("f");
        QTest::newRow("stray char after group") << QByteArray("Zm9vY") << QByteArray("foo");
        QTest::newRow("three stray chars") << QByteArray("Zm9vYmF") << QByteArray("foo");
        // Padding closes its group, not the text: Zg== gives f, and the group after it still gives
        // foo.
        QTest::newRow("pad inside text") << QByteArray("Zg==Zm9v") << QByteArray("ffoo");
        // 256 bytes are 85 groups of three and one byte over, so the text has 86 groups (344
        // characters) and ends in two pads.
        QTest::newRow("all values")
            << QByteArray("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v"
                          "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f"
                          "YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P"
                          "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
                          "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v"
                          "8PHy8/T19vf4+fr7/P3+/w==")
            << [] {
                   QByteArray all;
                   for (int k = 0; k < 256; ++k)
                       all.append(char(k));
                   return all;
               }();
    }
    void decode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(Base64Decode(text), bytes);
    }

    void encode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        // RFC 4648 section 10.
        QTest::newRow("") << QByteArray() << QByteArray();
        QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
        // The length is passed because the last byte is zero, where a plain literal would be cut
        // to two bytes.
        QTest::newRow("high bytes") << QByteArray("\xff\xfe\x00", 3) << QByteArray("//4A");
    }
    void encode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        QCOMPARE(Base64Encode(bytes), text);
        QCOMPARE(Base64Decode(text), bytes);
        QCOMPARE(Base64Encode(bytes), bytes.toBase64());
    }
};

QTEST_APPLESS_MAIN(TestBase64)
#include "tst_base64.moc"
