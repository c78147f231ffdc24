// The judgement every program makes of a firmware file, in one set of words: what loads, what is
// cut short, empty or refused as strictness asks, and what a failed first line may mean.
#include "firmware/firmwarecheck.h"
#include "hexfixtures.h"
#include "testfirmware.h"

#include <QTest>

using namespace vostrel;
using namespace vostrel::test;
using Verdict = FirmwareCheck::Verdict;

// Lets a Verdict be a column of a test's data table. The macro has to stand at global scope, ahead
// of the addColumn that names the type.
Q_DECLARE_METATYPE(FirmwareCheck::Verdict)

namespace {
// Sixteen bytes, 0 to 15, at address 0: the smallest useful image once End follows it.
const QByteArray Data = HexRecordLine(HexDataRecord, 0x0000, ramp(16));
const QByteArray End = HexEndOfFileRecord;
// An extended linear address record: 0x0800 is the upper half of the address, so the data after it
// would belong at 0x08000000. The length is passed because the second byte is zero.
const QByteArray HighBase = HexRecordLine(0x04, 0, QByteArray("\x08\x00", 2));
} // namespace

class TestFirmwareCheck : public QObject
{
    Q_OBJECT
private slots:
    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("content");
        // One word a row, each switching on one option in verdicts(); "plain" matches none of them
        // and leaves all off.
        QTest::addColumn<QString>("how"); // plain, encrypted, server, offer, strict
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("reason"); // the whole reason, %1 the file's name
        QTest::addColumn<QStringList>("warnings");

        const QByteArray plv = testfirmware::vectorPlvFile();
        QTest::newRow("the vectors, plain") << testfirmware::vectorHexFile() << "plain"
                                            << Verdict::Loaded << QString() << QStringList();
        QTest::newRow("the vectors, encrypted")
            << plv << "encrypted" << Verdict::Loaded << QString() << QStringList();
        QTest::newRow("cut short at a line boundary")
            << joinLines({Data, HexRecordLine(HexDataRecord, 0x0010, ramp(16))}) << "plain"
            << Verdict::FailedChecks
            << "%1 failed the loader's checks at line 3 (No end-of-file record at the end of .hex "
               "file, line 3): the file is cut short, or was not written whole (its last record "
               "must be :00000001FF)"
            << QStringList();
        QTest::newRow("an encrypted file cut short")
            << plv.left(plv.lastIndexOf("t4ry")) << "encrypted" << Verdict::FailedChecks
            << "%1 failed the loader's checks at line 4 (No end-of-file record at the end of .hex "
               "file, line 4): the file is cut short, or was not written whole (its last record "
               "must be :00000001FF)"
            << QStringList();
        QTest::newRow("an empty file is cut short too, whatever the passphrase")
            << QByteArray() << "encrypted" << Verdict::FailedChecks
            << "%1 failed the loader's checks at line 1 (No end-of-file record at the end of .hex "
               "file, line 1): the file is cut short, or was not written whole (its last record "
               "must be :00000001FF)"
            << QStringList();
        // The row's name is part of the test: verdicts() compares it to choose the passphrase, so
        // renaming the row here alone would key the codec with the right one.
        QTest::newRow("a wrong passphrase")
            << testfirmware::encryptedPlv({Data, End}) << "encrypted" << Verdict::FailedChecks
            << "%1 failed the loader's checks at line 1 (Format error in .hex file, line 1); a "
               "wrong passphrase gives this too, as does a file that is not encrypted"
            << QStringList();
        QTest::newRow("an encrypted file read as plain")
            << plv << "plain" << Verdict::FailedChecks
            << "%1 failed the loader's checks at line 1 (Format error in .hex file, line 1); it "
               "looks encrypted (its first line is Base64, not Intel HEX)"
            << QStringList();
        // The same bytes and verdict as the row before; only the ending that names the option is
        // added, for programs that have it.
        QTest::newRow("an encrypted file read as plain, by a tool with --encrypted")
            << plv << "offer" << Verdict::FailedChecks
            << "%1 failed the loader's checks at line 1 (Format error in .hex file, line 1); it "
               "looks encrypted (its first line is Base64, not Intel HEX): --encrypted reads it so"
            << QStringList();
        // The first line was read properly, so the file is neither encrypted nor under a wrong
        // passphrase, and no guess is added even though the option could be offered.
        QTest::newRow("a later line failed: nothing more to say")
            << joinLines({Data, "x", End}) << "offer" << Verdict::FailedChecks
            << "%1 failed the loader's checks at line 2 (Format error in .hex file, line 2)"
            << QStringList();
        // A byte order mark, a line break and spaces come before the tag, so the page is
        // recognised only if these are skipped.
        const QByteArray page = "\xEF\xBB\xBF\n  <!DOCTYPE html><html><body>Sign in</body></html>";
        QTest::newRow("a web page from a server")
            << page << "server" << Verdict::FailedChecks
            << "the server sent a web page (HTML) for %1, not a firmware file" << QStringList();
        // The same bytes without the server option give the plain format error, and the page is
        // not taken for Base64 either.
        QTest::newRow("a web page on the disk is a file that fails")
            << page << "plain" << Verdict::FailedChecks
            << "%1 failed the loader's checks at line 1 (Format error in .hex file, line 1)"
            << QStringList();
        // The file is whole, as its last record is the end record, so it passes the loader's
        // checks and is refused only for having no data.
        QTest::newRow("no data record")
            << joinLines({End}) << "plain" << Verdict::Empty
            << "%1 holds no data record: the image is empty, and an empty image is never sent"
            << QStringList();
        QTest::newRow("data under an extended address")
            << joinLines({HighBase, Data, End}) << "plain" << Verdict::Loaded << QString()
            << QStringList{"extended address records are ignored: the image starts at 0"};
        // The same content as the row before. Under strict the warning becomes the reason for
        // refusing, and the list of warnings stays empty.
        QTest::newRow("data under an extended address, strict")
            << joinLines({HighBase, Data, End}) << "strict" << Verdict::Strict
            << "%1: extended address records are ignored: the image starts at 0; --strict "
               "refuses such a file"
            << QStringList();
        // An address of 0 moves nothing, so there is no warning for strict to turn into a refusal.
        QTest::newRow("an extended address of 0, strict")
            << testfirmware::vectorHexFile() << "strict" << Verdict::Loaded << QString()
            << QStringList();
    }
    void verdicts()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, how);
        QFETCH(Verdict, verdict);
        QFETCH(QString, reason);
        QFETCH(QStringList, warnings);
        PlvCodec codec;
        // The codec is keyed for every row, the plain ones too: whether a file is decrypted
        // follows from the options, not from a key being there.
        codec.key(QTest::currentDataTag() == QByteArray("a wrong passphrase")
                      ? QByteArray("Wrong")
                      : QByteArray(testfirmware::VectorPassphrase));
        FirmwareImage image;
        FirmwareCheck check(codec, image);
        FirmwareCheck::Options options;
        options.encrypted = PlvCodec::everyLine(how == "encrypted");
        options.fromServer = how == "server";
        options.offerEncryptedOption = how == "offer";
        options.strict = how == "strict";
        QStringList log;
        QCOMPARE(check.load(content, "fw.plv", options, [&](const QString &l) { log << l; }),
                 verdict);
        // The name is filled in only where there is a reason, since arg() on a text without %1
        // prints a warning of its own.
        QCOMPARE(check.reason(), reason.isEmpty() ? QString() : reason.arg("fw.plv"));
        QCOMPARE(check.warnings(), warnings);
        // value(0) gives an empty string if nothing was logged, so the comparison fails cleanly
        // where at(0) would assert.
        QCOMPARE(log.value(0), QString("> Loading file :  fw.plv"));
        if (verdict == Verdict::Loaded)
            QCOMPARE(check.blocks(), image.blockCount());
    }

    // A new file starts from nothing of the last one's judgement.
    void eachLoadStartsAfresh()
    {
        // The codec is never keyed: default options read the files as plain, which needs no
        // passphrase. One check object takes all three files, so anything left from one would show
        // in the next: first a warning, then a failure, then neither.
        PlvCodec codec;
        FirmwareImage image;
        FirmwareCheck check(codec, image);
        QCOMPARE(check.load(joinLines({HighBase, Data, End}), "a.hex", {}), Verdict::Loaded);
        QCOMPARE(check.warnings().size(), 1);
        QCOMPARE(check.load(joinLines({Data}), "b.hex", {}), Verdict::FailedChecks);
        QVERIFY(check.warnings().isEmpty());
        QCOMPARE(check.failedLine(), 2);
        QCOMPARE(check.load(joinLines({Data, End}), "c.hex", {}), Verdict::Loaded);
        QVERIFY(check.reason().isEmpty());
        QCOMPARE(check.failedLine(), 0);
    }

    // The last ending of the name decides, in either case of letters, so vostrel.plv.hex is plain.
    // The option makes a file encrypted whatever its name.
    void readsAsEncrypted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("option");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow(".plv") << "vostrel.plv" << false << true;
        QTest::newRow(".PLV") << "C:/Firmware/VOSTREL.PLV" << false << true;
        QTest::newRow("a URL's path") << "/uploads/181025/vostrel.plv" << false << true;
        QTest::newRow(".hex") << "vostrel.hex" << false << false;
        QTest::newRow(".plv.hex") << "vostrel.plv.hex" << false << false;
        QTest::newRow("--encrypted") << "vostrel.hex" << true << true;
    }
    void readsAsEncrypted()
    {
        QFETCH(QString, name);
        QFETCH(bool, option);
        QFETCH(bool, encrypted);
        QCOMPARE(FirmwareCheck::readsAsEncrypted(name, option), encrypted);
    }

    // The message appears only when a passphrase file was given for a file read as plain. An
    // encrypted file uses it, and without one there is nothing to report, so both give an empty
    // string.
    void passphraseUnused()
    {
        QCOMPARE(FirmwareCheck::passphraseUnused("f.hex", false, true),
                 QString("--passphrase-file is not used: f.hex is read as plain Intel HEX "
                         "(--encrypted reads it as encrypted)"));
        QCOMPARE(FirmwareCheck::passphraseUnused("f.plv", true, true), QString());
        QCOMPARE(FirmwareCheck::passphraseUnused("f.hex", false, false), QString());
    }
};

QTEST_APPLESS_MAIN(TestFirmwareCheck)
#include "tst_firmwarecheck.moc"
