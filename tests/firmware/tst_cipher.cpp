/*
 * Checks the line cipher of .plv files from the hash upwards: SHA-256, then plain RC4 keystream,
 * then the key made from a passphrase, the vector lines and the failures. A passphrase is hashed,
 * the digest becomes the RC4 key, and each line passes through Base64 and the running RC4 state.
 * As that state carries over from line to line, a cipher must be keyed before its first line and
 * given the lines in file order. Each test therefore keys ciphers of its own, while BadHash is
 * steered through static fields that outlive a test.
 */
#include "firmware/base64.h"
#include "firmware/ciphererror.h"
#include "firmware/rc4cipher.h"
#include "firmware/sha256hash.h"
#include "testfirmware.h"

#include <QTest>

using namespace vostrel;

namespace {

// The independent known-answer vectors of the .plv line cipher.
const QByteArray VectorPassphrase = testfirmware::VectorPassphrase;
// The SHA-256 digest of the passphrase in hex, so the whole key derivation can be compared with
// keying directly from these bytes.
const QByteArray VectorKeyHex = testfirmware::VectorKeyHex;
// Plain records and encrypted lines pair up by index: VectorLines[k] decrypts to VectorPlain[k],
// provided the lines before it went through the same cipher.
const QList<QByteArray> &VectorPlain = testfirmware::vectorRecords();
const QList<QByteArray> &VectorLines = testfirmware::vectorLines();

// Keys the cipher as a program would from a passphrase. The hash is passed as a factory function,
// not an object, which is what lets keyDerivationFailure hand in one that returns nothing.
void keyWithVectorPassphrase(TRc4Cipher &cipher)
{
    cipher.KeyFromPassphrase(VectorPassphrase, &TSha256Hash::create);
}

// A hash whose declared size or behaviour is wrong, to reach the key derivation's failure path.
class BadHash : public THash
{
public:
    // Static because the cipher makes the hash object itself through create, so a test has no
    // instance to set up. The defaults agree with the 32 bytes that Final returns.
    static inline int size = 256;
    static inline bool throwOnFinal = false;
    static std::unique_ptr<THash> create() { return std::make_unique<BadHash>(); }
    static std::unique_ptr<THash> createNothing() { return nullptr; }
    int Id() const override { return 99; }
    QString Algorithm() const override { return "BAD"; }
    int HashSize() const override { return size; }
    void Init() override {}
    void Update(const QByteArray &) override {}
    QByteArray Final() override
    {
        // Not a CipherError, so errorOf would not catch it: the test passes only if the key
        // derivation turns it into one.
        if (throwOnFinal)
            throw std::bad_alloc();
        return QByteArray(32, 'k');
    }
    void Burn() override {}
};

// Runs f and gives the text of the CipherError it threw, or an empty string if it threw nothing.
// Other exceptions pass through to the caller.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const CipherError &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestCipher : public QObject
{
    Q_OBJECT
private slots:
    void sha256KnownAnswers()
    {
        TSha256Hash hash;
        // The key derivation takes this many bits of the digest.
        QCOMPARE(hash.HashSize(), 256);
        hash.Init();
        hash.Update("abc");
        QCOMPARE(hash.Final().toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // The same object takes a second message: Init has to drop all of the first, or this
        // digest would not be that of the passphrase alone.
        hash.Init();
        hash.Update(VectorPassphrase);
        QCOMPARE(hash.Final().toHex(), VectorKeyHex);
    }

    // RC4 takes keys of up to 256 bytes, and every byte of the longest one counts.
    void longestKeyIsWhole()
    {
        // 2048 bits are 256 bytes, so index 255 is the last byte of the key. If the key schedule
        // stopped short of it, the two states would come out equal.
        QByteArray key(256, 'k');
        TRc4Cipher cipher;
        cipher.Init(key, 2048);
        key[255] = 'l';
        TRc4Cipher lastByteChanged;
        lastByteChanged.Init(key, 2048);
        QVERIFY(cipher.S() != lastByteChanged.S());
    }

    // RFC 6229, 256-bit key 0x0102...20. The first line after keying meets the plain keystream.
    void rc4Rfc6229_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("keystream");
        QTest::newRow("0") << 0 << QByteArray("eaa6bd25880bf93d3f5d1e4ca2611d91");
        QTest::newRow("16") << 16 << QByteArray("cfa45c9f7e714b54bdfa80027cb14380");
        QTest::newRow("240") << 240 << QByteArray("114ae344ded71b35f2e60febad727fd8");
        QTest::newRow("256") << 256 << QByteArray("02e1e7056b0f623900496422943e97b6");
        QTest::newRow("496") << 496 << QByteArray("91cb93c787964e10d9527d999c6f936b");
        QTest::newRow("1008") << 1008 << QByteArray("c799b596738f6b018c76c74b1759bd90");
        QTest::newRow("1536") << 1536 << QByteArray("3e34135c79db010200767651cf263073");
        QTest::newRow("3072") << 3072 << QByteArray("625a1ab00ee39a5327346bddb01a9c18");
        QTest::newRow("4096") << 4096 << QByteArray("f3e4c0a2e02d1d01f7f0a74618af2b48");
    }
    void rc4Rfc6229()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, keystream);
        QByteArray key;
        for (int k = 1; k <= 32; ++k)
            key.append(char(k));
        TRc4Cipher cipher;
        cipher.Init(key, 256);
        // Zero bytes XORed with the keystream give the keystream itself. The 4112 bytes reach just
        // past the last row (4096 + 16), and go in as one line because a second line would restart
        // i and j and leave the published stream.
        const QByteArray stream = cipher.DecryptLine(Base64Encode(QByteArray(4112, '\0')));
        QCOMPARE(stream.mid(offset, 16).toHex(), keystream);
    }

    // One cipher takes all lines in order; keying anew inside the loop would break every line
    // after the first.
    void plvVectorsDecrypt()
    {
        TRc4Cipher cipher;
        keyWithVectorPassphrase(cipher);
        QVERIFY(cipher.Initialized());
        for (int k = 0; k < VectorLines.size(); ++k)
            QCOMPARE(cipher.DecryptLine(VectorLines[k]), VectorPlain[k]);
    }

    void plvVectorsEncrypt()
    {
        TRc4Cipher cipher;
        keyWithVectorPassphrase(cipher);
        for (int k = 0; k < VectorPlain.size(); ++k)
            QCOMPARE(cipher.EncryptLine(VectorPlain[k]), VectorLines[k]);
    }

    // Compares the RC4 states, not decrypted text, so any difference in the key shows at once.
    // Right after keying, the saved state must equal the working one.
    void keyEqualsDigestOfPassphrase()
    {
        TRc4Cipher byPassphrase;
        keyWithVectorPassphrase(byPassphrase);
        TRc4Cipher byKey;
        byKey.Init(QByteArray::fromHex(VectorKeyHex), 256);
        QCOMPARE(byPassphrase.S(), byKey.S());
        QCOMPARE(byPassphrase.SavedS(), byPassphrase.S());
    }

    // The state runs on between lines while i and j restart: line 2 alone does not decrypt, and
    // neither one stream over the file nor a fresh key per line gives the records.
    void stateCarriesFromLineToLine()
    {
        TRc4Cipher cipher;
        keyWithVectorPassphrase(cipher);
        QVERIFY(cipher.DecryptLine(VectorLines[1]) != VectorPlain[1]);

        TRc4Cipher single;
        keyWithVectorPassphrase(single);
        // The two lines are joined as bytes and encoded again, so that the cipher sees one long
        // line. The first 43 bytes still come out right, as nothing has restarted by then; after
        // them the real file restarts i and j, and this stream does not.
        const QByteArray both = Base64Decode(VectorLines[0]) + Base64Decode(VectorLines[1]);
        const QByteArray plainStream = single.DecryptLine(Base64Encode(both));
        QCOMPARE(plainStream.left(43), VectorPlain[0]);
        QVERIFY(plainStream.mid(43) != VectorPlain[1]);
    }

    // The text is the same but the state has moved on, so a line cannot be decrypted again without
    // keying or resetting first.
    void sameLineTwiceDiffers()
    {
        TRc4Cipher cipher;
        keyWithVectorPassphrase(cipher);
        const QByteArray first = cipher.DecryptLine(VectorLines[0]);
        QVERIFY(cipher.DecryptLine(VectorLines[0]) != first);
    }

    // Fewer than four characters hold no whole Base64 group, so there are no bytes to decrypt and
    // no keystream is used up.
    void shortLineLeavesStateUnchanged_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one") << QByteArray("J");
        QTest::newRow("three") << QByteArray("J0J");
    }
    void shortLineLeavesStateUnchanged()
    {
        QFETCH(QByteArray, line);
        TRc4Cipher cipher;
        keyWithVectorPassphrase(cipher);
        QCOMPARE(cipher.DecryptLine(line), QByteArray());
        // The state did not move: the file still decrypts from its first line.
        QCOMPARE(cipher.DecryptLine(VectorLines[0]), VectorPlain[0]);
    }

    void strayCharacterIgnored()
    {
        TRc4Cipher cipher;
        keyWithVectorPassphrase(cipher);
        QCOMPARE(cipher.DecryptLine(VectorLines[0] + "Q"), VectorPlain[0]);
        QCOMPARE(cipher.DecryptLine(VectorLines[1] + "QQQ"), VectorPlain[1]);
    }

    // A missing key is reported even for an empty line, which a keyed cipher answers with an empty
    // result: the key is checked whatever the line holds.
    void notKeyed_data()
    {
        QTest::addColumn<bool>("burned");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("never keyed, empty line") << false << QByteArray();
        QTest::newRow("never keyed") << false << VectorLines[0];
        QTest::newRow("burned, empty line") << true << QByteArray();
        QTest::newRow("burned") << true << VectorLines[0];
    }
    void notKeyed()
    {
        QFETCH(bool, burned);
        QFETCH(QByteArray, line);
        TRc4Cipher cipher;
        if (burned) {
            keyWithVectorPassphrase(cipher);
            cipher.Burn();
            QVERIFY(!cipher.Initialized());
            // Burn overwrites both the working and the saved state with 0xFF, so neither copy of
            // the keyed state remains.
            TRc4Cipher::State wiped;
            wiped.fill(0xFF);
            QCOMPARE(cipher.S(), wiped);
            QCOMPARE(cipher.SavedS(), wiped);
        }
        QCOMPARE(errorOf([&] { cipher.DecryptLine(line); }), QString("Cipher not initialized"));
    }

    void rekeyingStartsAfresh()
    {
        TRc4Cipher cipher;
        keyWithVectorPassphrase(cipher);
        cipher.DecryptLine(VectorLines[0]);
        keyWithVectorPassphrase(cipher);
        QCOMPARE(cipher.DecryptLine(VectorLines[0]), VectorPlain[0]);
        // Reset needs no passphrase: it takes the cipher back to the state just after keying,
        // ready for the first line again.
        cipher.Reset();
        QCOMPARE(cipher.DecryptLine(VectorLines[0]), VectorPlain[0]);
    }

    void invalidKeySize_data()
    {
        QTest::addColumn<int>("keyBytes");
        QTest::addColumn<int>("bits");
        QTest::newRow("zero") << 32 << 0;
        QTest::newRow("not a multiple of 4") << 32 << 254;
        // The key has the bytes; RC4 cannot take them.
        QTest::newRow("above the largest key") << 300 << 2052;
        // 264 bits are 33 bytes, one more than the key has. The size is a multiple of 4 and below
        // the largest, so only the comparison with the key's length can refuse it.
        QTest::newRow("longer than the key") << 32 << 264;
    }
    void invalidKeySize()
    {
        QFETCH(int, keyBytes);
        QFETCH(int, bits);
        TRc4Cipher cipher;
        QCOMPARE(errorOf([&] { cipher.Init(QByteArray(keyBytes, 'k'), bits); }),
                 QString("Invalid key size"));
        QVERIFY(!cipher.Initialized());
    }

    // Whatever goes wrong while deriving the key is reported with the one message.
    void keyDerivationFailure_data()
    {
        QTest::addColumn<int>("hashSize");
        QTest::addColumn<bool>("throwOnFinal");
        QTest::addColumn<bool>("noHash");
        // 6 is not a multiple of 4, so the size is refused as a key size, yet the caller sees the
        // derivation's message and not "Invalid key size".
        QTest::newRow("hash size gives an invalid key size") << 6 << false << false;
        QTest::newRow("hash size zero") << 0 << false << false;
        QTest::newRow("hash throws") << 256 << true << false;
        QTest::newRow("no hash object") << 256 << false << true;
    }
    void keyDerivationFailure()
    {
        QFETCH(int, hashSize);
        QFETCH(bool, throwOnFinal);
        QFETCH(bool, noHash);
        BadHash::size = hashSize;
        BadHash::throwOnFinal = throwOnFinal;
        TRc4Cipher cipher;
        // Keyed properly first, so that the last check means something: a failed derivation must
        // leave the cipher without a key, not with the earlier one.
        keyWithVectorPassphrase(cipher);
        QCOMPARE(errorOf([&] {
                     cipher.KeyFromPassphrase("x",
                                              noHash ? &BadHash::createNothing : &BadHash::create);
                 }),
                 QString("Unable to allocate sufficient memory for hash digest"));
        QVERIFY(!cipher.Initialized());
        // Static values outlive the row, so the defaults are put back for whatever uses the class
        // next.
        BadHash::size = 256;
        BadHash::throwOnFinal = false;
    }
};

QTEST_APPLESS_MAIN(TestCipher)
#include "tst_cipher.moc"
