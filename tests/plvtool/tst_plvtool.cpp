/*
 * Runs plvtool as a child process and checks what a user or a script sees of it: the exit status,
 * both output streams and the files it leaves. The tests go through one helper that starts the
 * program in a temporary folder, which initTestCase fills and the tests share; tests that change
 * permissions or count leftovers make a folder of their own. The _data functions also write the
 * input files their rows name, so rows and files belong together. The status is 0 for success, 1
 * for input whose content is not accepted, and 2 for wrong usage, a refused file or a failed read
 * or write.
 */
#include "buildsettings.h"
#include "systemdevices.h"
#include "testfirmware.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <functional>

#if defined(Q_OS_UNIX)
#include "otheruser.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// The same firmware in both forms: with the passphrase in pass.txt, encode has to turn the first
// into the second byte for byte, and decode the second into the first.
const QByteArray VectorHex = vostrel::testfirmware::vectorHexFile();
const QByteArray VectorPlv = vostrel::testfirmware::vectorPlvFile();

// The image the vectors make: their 16 data bytes, then 0xFF to the end of the block.
QByteArray vectorImage()
{
    // 16 data bytes and 112 of 0xFF make 128, one block, which is the size the expected messages
    // name.
    QByteArray image;
    for (int k = 0; k < 16; ++k)
        image.append(char(k));
    return image + QByteArray(112, char(0xFF));
}

// Gives lower-case hexadecimal, the form in which plvtool is expected to print it.
QByteArray sha256Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Exit codes below 0 are the helper's own: -1 for a program that did not start or finish, -2 for a
// crash, -3 for a passphrase that showed. No test expects one, so each of them fails the test's
// comparison.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// The folder lives as long as the test object, so files written by one test are still there for
// the next. A test that checks whether an output exists has to use a name no other run creates, or
// remove the file first.
class TestPlvTool : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // plvtool runs with this folder as its working directory, so a bare name in the arguments and
    // path() of that name mean the same file.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Replaces what the file held before. A QVERIFY that fails here marks the test as failed but
    // returns only from this helper, so the caller still goes on.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file that cannot be opened reads as empty, so an empty result alone does not prove that
    // the file exists.
    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Starts the program, waits for its end and collects both streams. `setup` is called before
    // the start, so it can change the user or the limits the child runs with.
    Run plvtool(const QStringList &arguments, const std::function<void(QProcess &)> &setup = {})
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        if (setup)
            setup(process);
        // The arguments go as a list with no shell in between, so each one reaches the program
        // unchanged.
        process.start(PLVTOOL_PATH, arguments);
        Run run;
        // Also false when the program could not be started. After 30 seconds the QProcess
        // destructor kills a child that still runs, and the caller gets the -1.
        if (!process.waitForFinished(30000))
            return run;
        // After a crash exitCode() means nothing, so the crash gets a number of its own.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
#if defined(Q_OS_WIN)
        // A Windows console program's text ends its lines in CR LF.
        run.out.replace("\r\n", "\n");
        run.err.replace("\r\n", "\n");
#endif
        // The built-in passphrase never shows.
        const QByteArray secret(vostrel::build::FirmwarePassphrase);
        // Checked on every run that finishes, whatever the test is about, and it overrides the
        // real exit code so that no test can pass with the passphrase in its output.
        if (run.out.contains(secret) || run.err.contains(secret))
            run.exitCode = -3;
        return run;
    }

private slots:
    // Qt Test calls this once, before the other slots. The files written here are inputs that
    // later tests take for granted, so no test may use their names for an output.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        write("vectors.hex", VectorHex);
        write("vectors.plv", VectorPlv);
        // The line end is not part of the passphrase.
        write("pass.txt", "Kv7qe\n");
        // Differs from the right passphrase in its last letter only.
        write("wrong.txt", "Kv7qf");
        write("empty.txt", "");
    }

    void help()
    {
        const Run run = plvtool({"--help"});
        QCOMPARE(run.exitCode, 0);
        // The three digits stand for the exit statuses; each has to occur followed by a space,
        // wherever the text puts it.
        for (const char *word : {"encode", "decode", "image", "check", "--encrypted", "--strict",
                                 "--passphrase-file", "Exit status", "0 ", "1 ", "2 "})
            QVERIFY2(run.out.contains(word), word);
        // decode refuses what a wrong passphrase gives: it never writes meaningless text.
        QVERIFY(run.out.contains("(a wrong passphrase) is refused"));
        QVERIFY(!run.out.contains("meaningless"));
        QVERIFY(run.err.isEmpty());
    }

    // Help and version answer and do nothing else, whatever else the line holds.
    void helpAndVersionNeverAct_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("outputStart");
        // The option stands first, last, in the middle and before an unknown command, each time on
        // a line that names h.bin as a file.
        QTest::newRow("--help first")
            << QStringList{"--help", "image", "vectors.hex", "h.bin"} << QByteArray("Usage: ");
        QTest::newRow("-h last") << QStringList{"image", "vectors.hex", "h.bin", "-h"}
                                 << QByteArray("Usage: ");
        QTest::newRow("--help-all")
            << QStringList{"encode", "vectors.hex", "h.bin", "--help-all"} << QByteArray("Usage: ");
        QTest::newRow("--version")
            << QStringList{"image", "--version", "vectors.hex", "h.bin"}
            << QByteArray("plvtool " + QByteArray(vostrel::build::Version) + "\n");
        QTest::newRow("-v with an unknown command")
            << QStringList{"-v", "burn", "h.bin"}
            << QByteArray("plvtool " + QByteArray(vostrel::build::Version) + "\n");
    }
    void helpAndVersionNeverAct()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, outputStart);
        const Run run = plvtool(arguments);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(outputStart), run.out.constData());
        QVERIFY(run.err.isEmpty());
        // No row may create h.bin, so it needs no removal between rows: once it exists, each later
        // row fails as well.
        QVERIFY(!QFile::exists(path("h.bin")));
    }

    // "--" ends the options: a file name after it may begin with a dash.
    void doubleDashEndsTheOptions()
    {
        // The name begins like the -v option, which would print the version instead of checking
        // the file.
        write("-v.hex", VectorHex);
        const Run run = plvtool({"check", "--", "-v.hex"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("-v.hex: OK, 128 bytes"), run.out.constData());
        // Before the "--", --encrypted is still an option; after it, --strict is the name of the
        // output. Status 1 shows both: the plain file fails when read as encrypted, while --strict
        // taken as an option would leave image one file short, which is status 2.
        QCOMPARE(plvtool({"--encrypted", "--", "image", "-v.hex", "--strict"}).exitCode, 1);
        QVERIFY(!QFile::exists(path("--strict")));
    }

    // Data under an extended address lands at 0 all the same: said, or refused with --strict.
    void extendedAddressesWarnedOrRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stderrText");
        // The added record has type 04 and the upper address 0800, so the data would belong at
        // 0x08000000. Its checksum F2 is 0x100 less 02 + 04 + 08. The vectors follow unchanged.
        write("high.hex", ":020000040800F2\r\n" + VectorHex);
        const QByteArray warning =
            "plvtool: warning: extended address records are ignored: the image starts at 0\n";
        // With --strict the same finding ends the run, so this text names the file and the option,
        // which the warning does not.
        const QByteArray refusal = "plvtool: high.hex: extended address records are ignored: the "
                                   "image starts at 0; --strict refuses such a file\n";
        QTest::newRow("check") << QStringList{"check", "high.hex"} << 0 << warning;
        QTest::newRow("image") << QStringList{"image", "high.hex", "x.bin"} << 0 << warning;
        // --strict stands after the command here and before it in the next row: both places have
        // to work.
        QTest::newRow("check --strict")
            << QStringList{"check", "--strict", "high.hex"} << 2 << refusal;
        QTest::newRow("image --strict")
            << QStringList{"--strict", "image", "high.hex", "x.bin"} << 2 << refusal;
        // Most tools write a base of 0 first: nothing to say of it.
        QTest::newRow("base 0, --strict")
            << QStringList{"--strict", "image", "vectors.hex", "x.bin"} << 0 << QByteArray();
    }
    void extendedAddressesWarnedOrRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stderrText);
        // The rows share x.bin; without the removal, the output of an earlier row would pass for
        // this one's.
        QFile::remove(path("x.bin"));
        const Run run = plvtool(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // Compares the whole stream, so a second warning would fail the test as well.
        QCOMPARE(run.err, stderrText);
        // Only image writes, and only when it is not refused: check must leave no x.bin even on
        // success.
        QCOMPARE(QFile::exists(path("x.bin")), exitCode == 0 && arguments.contains("image"));
        if (exitCode == 0)
            QCOMPARE(read(arguments.contains("image") ? "x.bin" : "high.hex").isEmpty(), false);
    }

    // As cp does: an output that is the input (under any name) is refused before anything is
    // read or written.
    void outputThatIsTheInput_data()
    {
        // Each row keeps the order command, input, output, because the expected message is built
        // from arguments[1] and arguments[2].
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("input");
        QTest::newRow("image onto its input")
            << QStringList{"image", "same.hex", "same.hex"} << "same.hex";
        // The names differ as text, so comparing the two strings would not find this case.
        QTest::newRow("encode onto its input by another name")
            << QStringList{"encode", "same.hex", "./same.hex"} << "same.hex";
#if defined(Q_OS_UNIX)
        QTest::newRow("decode onto a link to its input")
            << QStringList{"decode", "same.plv", "link.hex"} << "same.plv";
#endif
    }
    void outputThatIsTheInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, input);
        // Written anew for each row, so a row that damaged its input cannot affect the next one.
        write("same.hex", VectorHex);
        write("same.plv", VectorPlv);
#if defined(Q_OS_UNIX)
        // A link left by the row before would make QFile::link fail. The target is a relative
        // name, which the system resolves from the link's own folder.
        QFile::remove(path("link.hex"));
        QVERIFY(QFile::link("same.plv", path("link.hex")));
#endif
        const QByteArray before = read(input);
        const Run run = plvtool(arguments);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, "plvtool: " + arguments[1].toUtf8() + " and " + arguments[2].toUtf8() +
                              " are the same file: the output would replace its input; nothing "
                              "written\n");
        // The message alone is not enough: the input has to be unchanged, byte for byte.
        QCOMPARE(read(input), before);
    }

    // An existing output that the user may not write is refused, as the shell's redirection
    // refuses it: not replaced by a new file of the user's. The superuser may write any file, so
    // there the test runs plvtool as another user.
    void unwritableOutputRefused()
    {
        // A folder of its own, because its permissions are opened to everybody and its files are
        // counted at the end.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("out.bin");
        const QString in = dir.filePath("in.hex");
        const QByteArray before = "not the user's to change\n";
        {
            // The inner block closes both files, so their bytes are on disk before the permissions
            // change and plvtool runs.
            QFile file(out);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
            QFile input(in);
            QVERIFY(input.open(QIODevice::WriteOnly));
            input.write(VectorHex);
        }
        // Stays empty where running as another user is unavailable; plvtool then runs as the user
        // of the test.
        std::function<void(QProcess &)> setup;
#if defined(Q_OS_UNIX)
        // The folder takes anybody's new files, the way a shared folder does; the file does not.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
        // Everybody may read the file and nobody may write it, while the folder would let anybody
        // put a new file in its place. Only a check of the file itself can lead to the refusal.
        QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        if (vostrel::otheruser::unavailable().isEmpty())
            setup = [](QProcess &process) { vostrel::otheruser::runAsOtherUser(process); };
#else
        QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ReadUser));
#endif
        const Run run = plvtool({"image", in, out}, setup);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("plvtool: cannot write " + out.toUtf8() + ": "), run.err);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // out.bin and in.hex: a temporary file left behind would make it three.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
#if defined(Q_OS_UNIX)
        QVERIFY2(run.err.endsWith(": Permission denied\n"), run.err);
        // The owner shows whether this is still the same file: a replacement made by the other
        // user would belong to that user, even with equal contents.
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(out).constData(), &info), 0);
        QCOMPARE(info.st_uid, ::geteuid());
#else
        QVERIFY2(run.err.endsWith(": the file is read-only\n"), run.err);
        // Gives the write permission back before the temporary folder is cleaned up.
        QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner);
#endif
    }

    void encodeMatchesVectors()
    {
        const Run run =
            plvtool({"encode", "--passphrase-file", "pass.txt", "vectors.hex", "e.plv"});
        QCOMPARE(run.exitCode, 0);
        // Holds only while the same input and passphrase give the same bytes on each run.
        QCOMPARE(read("e.plv"), VectorPlv);
    }

    void decodeMatchesVectors()
    {
        // The option stands after the file names and joined with "=", where the encode test has it
        // before them and as two words.
        const Run run = plvtool({"decode", "vectors.plv", "d.hex", "--passphrase-file=pass.txt"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(read("d.hex"), VectorHex);
    }

    void builtInPassphraseRoundTrip()
    {
        // The same passphrase by two ways: encode takes the built-in one by default, decode reads
        // it from this file. The round trip works only if both agree, which also means that CR LF
        // is cut off.
        write("secret.txt", QByteArray(vostrel::build::FirmwarePassphrase) + "\r\n");
        QCOMPARE(plvtool({"encode", "vectors.hex", "b.plv"}).exitCode, 0);
        QCOMPARE(plvtool({"decode", "--passphrase-file", "secret.txt", "b.plv", "b.hex"}).exitCode,
                 0);
        QCOMPARE(read("b.hex"), VectorHex);
    }

    // Three ways to the same image: plain HEX, a file whose .plv name says that it is encrypted,
    // and an encrypted file under a neutral name that needs --encrypted.
    void imageLogsAndWrites_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("input");
        QTest::newRow("plain") << QStringList{"image", "vectors.hex", "i.bin"} << "vectors.hex";
        QTest::newRow("plv by name")
            << QStringList{"--passphrase-file", "pass.txt", "image", "vectors.plv", "i.bin"}
            << "vectors.plv";
        QTest::newRow("--encrypted")
            << QStringList{"--passphrase-file", "pass.txt", "--encrypted", "image",
                           "enc.txt",           "i.bin"}
            << "enc.txt";
    }
    void imageLogsAndWrites()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, input);
        write("enc.txt", VectorPlv);
        // Removed before each row, because the rows share i.bin and its contents are compared
        // below.
        QFile::remove(path("i.bin"));
        const Run run = plvtool(arguments);
        QCOMPARE(run.exitCode, 0);
        const QByteArray expected = vectorImage();
        // The image's SHA-256, for a production line to pin.
        QCOMPARE(run.out, "> Loading file :  " + input.toUtf8() +
                              "\n> BufferSize :  128\n> PacketsNumber :  1\n> Add FF :  96\n"
                              "i.bin: 128 bytes in 1 blocks of 128, SHA-256 " +
                              sha256Of(expected) + '\n');
        QVERIFY(run.err.isEmpty());
        QCOMPARE(read("i.bin"), expected);
    }

    void checkSucceeds()
    {
        const Run run = plvtool({"check", "vectors.plv", "--passphrase-file", "pass.txt"});
        QCOMPARE(run.exitCode, 0);
        // Only the end is compared, as the loader's log comes before it. The summary names the
        // input here, where image names its output.
        QVERIFY2(run.out.endsWith("vectors.plv: OK, 128 bytes in 1 blocks of 128, SHA-256 " +
                                  sha256Of(vectorImage()) + '\n'),
                 run.out);
        QVERIFY(run.err.isEmpty());
        // A passphrase given for a file read as plain is said to be unused.
        const Run plain = plvtool({"check", "vectors.hex", "--passphrase-file", "pass.txt"});
        // An unused passphrase is only a warning: the file is good and the status stays 0.
        QCOMPARE(plain.exitCode, 0);
        QCOMPARE(plain.err, QByteArray("plvtool: warning: --passphrase-file is not used: "
                                       "vectors.hex is read as plain Intel HEX (--encrypted reads "
                                       "it as encrypted)\n"));
    }

    // Each row gives a text that standard output has to contain and the complete standard error.
    // The rows that name an output all use never.bin, which no row may create.
    void failedChecks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QByteArray>("stderrLine");
        write("bad.hex", ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FE\n");
        QTest::newRow("check, checksum on line 2")
            << QStringList{"check", "bad.hex"}
            << QByteArray("> CheckSum error in .hex file, line 2")
            << QByteArray("plvtool: bad.hex failed the loader's checks at line 2 (CheckSum error "
                          "in .hex file, line 2)\n");
        QTest::newRow("image writes nothing")
            << QStringList{"image", "bad.hex", "never.bin"}
            << QByteArray("> CheckSum error in .hex file, line 2")
            << QByteArray("plvtool: bad.hex failed the loader's checks at line 2 (CheckSum error "
                          "in .hex file, line 2)\n");
        // Noise fails every check of its line: the first, most telling one is said.
        QTest::newRow("wrong passphrase fails on line 1")
            << QStringList{"check", "--passphrase-file", "wrong.txt", "vectors.plv"}
            << QByteArray("> Format error in .hex file, line 1\n")
            << QByteArray("plvtool: vectors.plv failed the loader's checks at line 1 (Format "
                          "error in .hex file, line 1); a wrong passphrase gives this too, as "
                          "does a file that is not encrypted\n");
        // A .plv file under another name, read as plain.
        write("renamed.txt", VectorPlv);
        // The name decides that the file is read as plain, so the failure is the same as for
        // noise. The added hint comes from the look of its first line.
        QTest::newRow("an encrypted file read as plain")
            << QStringList{"check", "renamed.txt"}
            << QByteArray("> Format error in .hex file, line 1\n")
            << QByteArray("plvtool: renamed.txt failed the loader's checks at line 1 (Format "
                          "error in .hex file, line 1); it looks encrypted (its first line is "
                          "Base64, not Intel HEX): --encrypted reads it so\n");
        // A file whose records stop before the end-of-file record is cut short.
        write("cut.hex", ":10000000000102030405060708090A0B0C0D0E0F78\r\n");
        write("empty.hex", "");
        for (const char *name : {"cut.hex", "empty.hex"})
            QTest::newRow(qPrintable(QString("check, cut short: %1").arg(name)))
                << QStringList{"check", name}
                << QByteArray("> No end-of-file record at the end of .hex file, line ")
                << QByteArray("plvtool: " + QByteArray(name) +
                              " failed the loader's checks at line " +
                              (QByteArray(name) == "cut.hex" ? "2" : "1") +
                              " (No end-of-file record at the end of .hex file, line " +
                              (QByteArray(name) == "cut.hex" ? "2" : "1") +
                              "): the file is cut short, or was not written whole (its last "
                              "record must be :00000001FF)\n");
        QTest::newRow("image of a file cut short writes nothing")
            << QStringList{"image", "cut.hex", "never.bin"}
            << QByteArray("> No end-of-file record at the end of .hex file, line 2")
            << QByteArray("plvtool: cut.hex failed the loader's checks at line 2 (No end-of-file "
                          "record at the end of .hex file, line 2): the file is cut short, or was "
                          "not written whole (its last record must be :00000001FF)\n");
        // The loader takes a file without data records; the updater never sends its image.
        write("eof.hex", ":00000001FF\r\n");
        // The log shows that the loader went through the file and padded nothing. The text on
        // standard error is a warning, yet the status is 1, as for a failed check.
        QTest::newRow("check, no data record")
            << QStringList{"check", "eof.hex"} << QByteArray("> Add FF :  0")
            << QByteArray("plvtool: warning: eof.hex holds no data record: the image is empty, "
                          "and an empty image is never sent\n");
        QTest::newRow("image of no data record writes nothing")
            << QStringList{"image", "eof.hex", "never.bin"} << QByteArray("> Add FF :  0")
            << QByteArray("plvtool: warning: eof.hex holds no data record: the image is empty, "
                          "and an empty image is never sent\n");
        // encode and decode say the same of what they take, and write nothing either.
        write("eof.plv", vostrel::testfirmware::encryptedPlv({":00000001FF"}));
        // The row gives no log text, so the "contains" check asks nothing of standard output here;
        // the complete message on standard error decides.
        QTest::newRow("encode of no data record writes nothing")
            << QStringList{"encode", "eof.hex", "never.bin"} << QByteArray()
            << QByteArray("plvtool: warning: eof.hex holds no data record: the image is empty, "
                          "and an empty image is never sent; nothing written\n");
        QTest::newRow("decode of no data record writes nothing")
            << QStringList{"decode", "eof.plv", "never.bin"} << QByteArray()
            << QByteArray("plvtool: warning: eof.plv holds no data record: the image is empty, "
                          "and an empty image is never sent; nothing written\n");
        QTest::newRow("encode of a file cut short writes nothing")
            << QStringList{"encode", "cut.hex", "never.bin"} << QByteArray()
            << QByteArray("plvtool: cut.hex is not an Intel HEX file: line 2 (No end-of-file "
                          "record at the end of .hex file, line 2): the file is cut short, or was "
                          "not written whole (its last record must be :00000001FF); nothing "
                          "written\n");
    }
    void failedChecks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, log);
        QFETCH(QByteArray, stderrLine);
        const Run run = plvtool(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(log), run.out.constData());
        // At most one error line may appear: a record that fails several checks is reported once.
        // The rows for missing records and empty images expect none.
        QCOMPARE(run.out.count("error in .hex file"), qsizetype(log.contains("error") ? 1 : 0));
        QCOMPARE(run.err, stderrLine);
        QVERIFY(!QFile::exists(path("never.bin")));
    }

    // encode takes Intel HEX and decode what decrypts to it; anything else writes nothing.
    void convertsOnlyWhatItTakes_data()
    {
        // Holds only the beginning of the message, up to the bracket: the reason inside it is left
        // open, and the end is checked apart.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("stderrLine");
        write("notes.txt", "Firmware 2.91\nfor the Vostrel\n");
        QTest::newRow("encode of a text")
            << "encode"
            << "notes.txt" << QByteArray("plvtool: notes.txt is not an Intel HEX file: line 1 (");
        QTest::newRow("decode of plain HEX")
            << "decode"
            << "vectors.hex"
            << QByteArray("plvtool: vectors.hex does not decrypt to Intel HEX: line 1 (");
    }
    void convertsOnlyWhatItTakes()
    {
        QFETCH(QString, command);
        QFETCH(QString, input);
        QFETCH(QByteArray, stderrLine);
        QFile::remove(path("out"));
        const Run run = plvtool({command, input, "out"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith(stderrLine), run.err.constData());
        QVERIFY2(run.err.endsWith("; nothing written\n"), run.err.constData());
        // One line break means one message, so beginning and end belong to the same line.
        QCOMPARE(run.err.count('\n'), 1);
        // encode reads its input as plain text, so a passphrase cannot be the cause there and the
        // hint would mislead.
        QCOMPARE(run.err.contains("a wrong passphrase gives this too"), command == "decode");
        QVERIFY(!QFile::exists(path("out")));
    }

    void version()
    {
        const Run run = plvtool({"--version"});
        QCOMPARE(run.exitCode, 0);
        // Compares the whole output, where the table above checks only how it starts.
        QCOMPARE(run.out, "plvtool " + QByteArray(vostrel::build::Version) + "\n");
    }

    // A line far longer than any record is refused, and the half-written output is removed.
    void overlongLineLeavesNoOutput_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("encode") << "encode";
        QTest::newRow("decode") << "decode";
    }
    void overlongLineLeavesNoOutput()
    {
        QFETCH(QString, command);
        write("long.txt", VectorPlv + QByteArray(100000, 'A') + "\r\n");
        const Run run = plvtool({command, "long.txt", "long.out"});
        // Status 2, not 1: the line is refused for its size, before its content counts.
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, QByteArray("plvtool: long.txt: line 5 is longer than 65536 bytes\n"));
        QVERIFY(!QFile::exists(path("long.out")));
    }

    // Outputs are written whole or not at all: a failure leaves an existing file as it was and
    // makes no file, and a name that is not a regular file is written in place, never removed.
    void outputsWholeOrNotAtAll_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("succeeds");
        // Each kind of output is tried with a command that succeeds and with one that fails. The
        // strings serve both as row names and as the keys the test branches on.
        for (const char *output :
             {"new file", "existing file", "/dev/null", "/dev/full", "FIFO", "read-only folder"}) {
#if !defined(Q_OS_UNIX)
            // Device files, FIFOs and folders that refuse writes are POSIX's.
            if (QByteArray(output).startsWith('/') || QByteArray(output) == "FIFO" ||
                QByteArray(output) == "read-only folder")
                continue;
#endif
            QTest::addRow("%s, success", output) << output << true;
            QTest::addRow("%s, failure", output) << output << false;
        }
    }
    void outputsWholeOrNotAtAll()
    {
        QFETCH(QString, output);
        QFETCH(bool, succeeds);
        // A fresh folder for each row, so that everything found in it at the end comes from this
        // run.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray before = "the user's own file\n";
        // The device names are used as they are; the other kinds get a path inside the folder
        // below.
        QString name = output;
        if (output == "new file") {
            name = dir.filePath("out.bin");
        } else if (output == "existing file") {
            name = dir.filePath("out.bin");
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        } else if (output == "FIFO") {
            name = dir.filePath("pipe");
#if defined(Q_OS_UNIX)
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
#endif
        } else if (const QString problem = vostrel::systemdevices::problemWith(output);
                   !problem.isEmpty()) {
            // The condition calls problemWith() for every kind not matched above. A problem with a
            // device ends the row here, before plvtool runs; otherwise the chain goes on to the
            // read-only folder.
            QFAIL(qPrintable(problem));
        } else if (output == "read-only folder") {
            QVERIFY(QDir(dir.path()).mkdir("ro"));
            // Without the write permission the folder can be entered and listed, but no file can
            // be created in it.
            QVERIFY(QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner));
            name = dir.filePath("ro/out.bin");
        }
#if defined(Q_OS_UNIX)
        // Taken before the run, to be compared with the device found afterwards.
        struct stat device = {};
        const bool isDevice =
            name.startsWith("/dev/") && ::stat(QFile::encodeName(name).constData(), &device) == 0;
        // The superuser is not held back by the folder's permissions, so the read-only folder then
        // counts as writable and the expected results change with it.
        const bool privileged = ::geteuid() == 0;
#else
        const bool privileged = false;
#endif
        // Success: the image of the vectors. Failure: plain HEX does not decrypt to Intel HEX.
        const QStringList arguments = succeeds ? QStringList{"image", "vectors.hex", name}
                                               : QStringList{"decode", "vectors.hex", name};
        // Filled by the reader thread and looked at only after join(), so it needs no lock. The
        // flag is atomic because the main thread polls it while the reader still runs.
        QByteArray received;
        std::atomic<bool> read{false};
        std::thread reader;
        // Opening a FIFO waits until the other end is open too. The reader therefore has a thread
        // of its own and starts before plvtool, or the run would block until its time is up.
        if (output == "FIFO")
            reader = std::thread([&] {
                QFile fifo(name);
                if (fifo.open(QIODevice::ReadOnly))
                    received = fifo.readAll();
                // Set even when the opening failed, so that the loop below ends in either case.
                read = true;
            });
        const Run run = plvtool(arguments);
        if (reader.joinable()) {
#if defined(Q_OS_UNIX)
            // A command that never opened the FIFO: the reader still waits for a writer.
            while (!read) {
                // O_NONBLOCK makes the opening fail at once while no reader has the FIFO open,
                // instead of waiting. When it succeeds, the waiting reader wakes, and the close
                // gives it an end of file with no bytes. It is repeated because the reader may not
                // have reached its open yet.
                const int writer =
                    ::open(QFile::encodeName(name).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
                else
                    std::this_thread::yield();
            }
#endif
            reader.join();
        }

        // /dev/full can be opened, but every write to it fails for lack of space.
        const bool writable = output != "/dev/full" && (output != "read-only folder" || privileged);
        // A failing command gives 1 even where the output could not be written either: the refused
        // input decides before the output matters.
        QCOMPARE(run.exitCode, !succeeds ? 1 : writable ? 0 : 2);
        if (succeeds && !writable)
            QVERIFY2(run.err.startsWith("plvtool: cannot write " + name.toUtf8()), run.err);
        const QByteArray image = vectorImage();
        if (output == "new file" || (output == "read-only folder" && privileged)) {
            QFile file(name);
            // A failed command must not leave even an empty file under the name.
            QCOMPARE(file.exists(), succeeds);
            if (succeeds && file.open(QIODevice::ReadOnly))
                QCOMPARE(file.readAll(), image);
        } else if (output == "existing file") {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // There is no third outcome: either the complete image, or the old text untouched.
            QCOMPARE(file.readAll(), succeeds ? image : before);
        } else if (output == "FIFO") {
            // After a failure not one byte may have gone into the pipe, since it could not be
            // taken back.
            QCOMPARE(received, succeeds ? image : QByteArray());
        }
        // Nothing else left in the folder: no partial or temporary file.
        QStringList left =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Only the names the test itself knows are taken out; any other name in the list is a
        // leftover and is shown by the comparison.
        left.removeOne("out.bin");
        left.removeOne("pipe");
        left.removeOne("ro");
        QCOMPARE(left, QStringList());
        if (output == "read-only folder") {
            QStringList inFolder = QDir(dir.filePath("ro"))
                                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot);
            // The inner folder is checked by itself, because the list above does not go into
            // subfolders.
            QCOMPARE(inFolder, succeeds && privileged ? QStringList{"out.bin"} : QStringList());
            // Gives the write permission back, which the removal of the temporary folder needs to
            // delete what is inside.
            QFile::setPermissions(dir.filePath("ro"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
#if defined(Q_OS_UNIX)
        if (isDevice) { // still the same device
            struct stat after = {};
            QCOMPARE(::stat(QFile::encodeName(name).constData(), &after), 0);
            // A program that writes a new file and renames it over the name would leave a regular
            // file here, which the superuser is able to do in /dev.
            QVERIFY(S_ISCHR(after.st_mode));
            QCOMPARE(after.st_rdev, device.st_rdev);
        }
        if (output == "FIFO") {
            struct stat after = {};
            QCOMPARE(::stat(QFile::encodeName(name).constData(), &after), 0);
            QVERIFY(S_ISFIFO(after.st_mode));
        }
#endif
    }

    // What another local user, a mistyped name or a full disk can do to an output: another
    // user's link in a shared folder is not followed, a disk is never written, and a write cut
    // short is named by the system's reason.
    void outputsThatAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("reason");
        // The uid is that of the other user who makes the link, so the message has to say whose
        // link it is.
        QTest::newRow("another user's link in a shared folder")
            << "link" << QByteArray("is a link of another user (uid 65534) in the shared folder");
        QTest::newRow("a block device")
            << "block"
            << QByteArray("it is a block device (a disk or a partition), which is "
                          "never written");
        // The file size limit cuts the write as a full disk does: part of it goes, then the
        // system says why no more.
        QTest::newRow("a write cut short") << "cut" << QByteArray("File too large");
    }
    void outputsThatAreRefused()
    {
#if defined(Q_OS_UNIX)
        QFETCH(QString, kind);
        QFETCH(QByteArray, reason);
        // The link and the device need what the otheruser helpers provide; the row for the cut
        // write runs for any user.
        if (kind != "cut" && !vostrel::otheruser::unavailable().isEmpty())
            QSKIP(qPrintable(vostrel::otheruser::unavailable()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The file the link points to. It is checked after every row, though only the link row
        // could reach it.
        const QString target = dir.filePath("root-only.txt");
        const QByteArray before = "the superuser's own\n";
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }
        QString out = dir.filePath("out.bin");
        std::function<void(QProcess &)> setup;
        if (kind == "link") {
            const QString shared = dir.filePath("tmp");
            QVERIFY(vostrel::otheruser::makeSharedFolder(shared));
            // If plvtool followed the link, the image would replace the contents of the target.
            out = shared + "/out.bin";
            QVERIFY(vostrel::otheruser::makeLinkOfOtherUser(out, target));
        } else if (kind == "block") {
            // A device number no driver has: were the refusal missing, the opening would fail
            // with "No such device or address", and no disk is ever at risk.
            out = dir.filePath("disk");
            QCOMPARE(
                ::mknod(QFile::encodeName(out).constData(), S_IFBLK | 0600, makedev(4095, 1048575)),
                0);
        } else {
            // The modifier runs in the child between fork and exec, so the limit and the ignored
            // signal hold for plvtool and not for the test program.
            setup = [](QProcess &process) {
                process.setChildProcessModifier([] {
                    ::signal(SIGXFSZ, SIG_IGN); // the write fails instead of killing the program
                    // The image is 128 bytes, so the first 64 can be written and the rest is
                    // refused. Soft and hard limit are equal.
                    const rlimit limit{64, 64};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                });
            };
        }
        const Run run = plvtool({"image", "vectors.hex", out}, setup);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("plvtool: cannot write " + out.toUtf8() + ": "), run.err);
        QVERIFY2(run.err.contains(reason), run.err);
        // That text would mean that the message was built without the system's real error number.
        QVERIFY(!run.err.contains("Unknown error"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // The part already written must not stay behind under the output's name.
        if (kind == "cut")
            QVERIFY(!QFile::exists(out));
        // Folders are not listed, which leaves out the shared one. QDir::System lists the device,
        // so it has to be taken out by name.
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.removeOne("root-only.txt");
        left.removeOne("disk");
        QCOMPARE(left, QStringList());
#else
        QSKIP("Windows has no shared sticky folders, block device names or file size limits");
#endif
    }

    void usageAndIoErrors_data()
    {
        // Each message is the beginning of the text after "plvtool: ". Rows that name files use
        // those of initTestCase, or names that do not exist.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no command") << QStringList{} << QByteArray("no command");
        QTest::newRow("unknown command")
            << QStringList{"burn", "x"} << QByteArray("unknown command");
        // This wording and that of the missing value are QCommandLineParser's own error texts,
        // with the program's hint added, so a change in Qt's text would show up here.
        QTest::newRow("unknown option") << QStringList{"--fast", "check", "vectors.hex"}
                                        << QByteArray("Unknown option 'fast'. (see --help)");
        QTest::newRow("too few files")
            << QStringList{"encode", "vectors.hex"} << QByteArray("encode takes 2 file names");
        QTest::newRow("too many files")
            << QStringList{"check", "vectors.hex", "x"} << QByteArray("check takes 1 file name");
        QTest::newRow("missing input")
            << QStringList{"check", "missing.hex"} << QByteArray("cannot open missing.hex");
        QTest::newRow("missing passphrase file")
            << QStringList{"--passphrase-file", "none.txt", "check", "vectors.plv"}
            << QByteArray("cannot open passphrase file none.txt");
        QTest::newRow("empty passphrase file")
            << QStringList{"--passphrase-file", "empty.txt", "check", "vectors.plv"}
            << QByteArray("passphrase file empty.txt is empty");
#if defined(Q_OS_UNIX) // device files and FIFOs
        // Reading to the end would never finish, so the input has to be refused for its kind.
        QTest::newRow("input that never ends")
            << QStringList{"check", "/dev/zero"} << QByteArray("/dev/zero is not a regular file");
        // The same device is not refused for its kind here. It gives zero bytes without any line
        // end, so the bound on the first line has to stop the reading.
        QTest::newRow("passphrase file that never ends")
            << QStringList{"--passphrase-file", "/dev/zero", "check", "vectors.plv"}
            << QByteArray("the first line of passphrase file /dev/zero is longer than 1024");
#endif
        QTest::newRow("option without value")
            << QStringList{"check", "x", "--passphrase-file"}
            << QByteArray("Missing value after '--passphrase-file'. (see --help)");
        // The input is valid, so the missing folder is the only thing that can fail.
        QTest::newRow("output not writable")
            << QStringList{"image", "vectors.hex", "no/such/dir/out.bin"}
            << QByteArray("cannot write no/such/dir/out.bin");
    }
    void usageAndIoErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        const Run run = plvtool(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("plvtool: " + message), run.err.constData());
        // One line only: a usage error must not print the whole help text after its message.
        QCOMPARE(run.err.count('\n'), 1);
    }
};

// Provides a QCoreApplication and no GUI, so the tests also run where there is no display.
QTEST_GUILESS_MAIN(TestPlvTool)
#include "tst_plvtool.moc"
