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

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QByteArray VectorHex = vostrel::testfirmware::vectorHexFile();
const QByteArray VectorPlv = vostrel::testfirmware::vectorPlvFile();

// The image the vectors make: their 16 data bytes, then 0xFF to the end of the block.
QByteArray vectorImage()
{
    QByteArray image;
    for (int k = 0; k < 16; ++k)
        image.append(char(k));
    return image + QByteArray(112, char(0xFF));
}

QByteArray sha256Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestPlvTool : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    Run plvtool(const QStringList &arguments)
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(PLVTOOL_PATH, arguments);
        Run run;
        if (!process.waitForFinished(30000))
            return run;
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
        if (run.out.contains(secret) || run.err.contains(secret))
            run.exitCode = -3;
        return run;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        write("vectors.hex", VectorHex);
        write("vectors.plv", VectorPlv);
        write("pass.txt", "Kv7qe\n");
        write("wrong.txt", "Kv7qf");
        write("empty.txt", "");
    }

    void help()
    {
        const Run run = plvtool({"--help"});
        QCOMPARE(run.exitCode, 0);
        for (const char *word : {"encode", "decode", "image", "check", "--encrypted",
                                 "--passphrase-file", "Exit status", "0 ", "1 ", "2 "})
            QVERIFY2(run.out.contains(word), word);
        QVERIFY(run.err.isEmpty());
    }

    void encodeMatchesVectors()
    {
        const Run run =
            plvtool({"encode", "--passphrase-file", "pass.txt", "vectors.hex", "e.plv"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(read("e.plv"), VectorPlv);
    }

    void decodeMatchesVectors()
    {
        const Run run = plvtool({"decode", "vectors.plv", "d.hex", "--passphrase-file=pass.txt"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(read("d.hex"), VectorHex);
    }

    void builtInPassphraseRoundTrip()
    {
        write("secret.txt", QByteArray(vostrel::build::FirmwarePassphrase) + "\r\n");
        QCOMPARE(plvtool({"encode", "vectors.hex", "b.plv"}).exitCode, 0);
        QCOMPARE(plvtool({"decode", "--passphrase-file", "secret.txt", "b.plv", "b.hex"}).exitCode,
                 0);
        QCOMPARE(read("b.hex"), VectorHex);
    }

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
        QVERIFY2(run.out.endsWith("vectors.plv: OK, 128 bytes in 1 blocks of 128, SHA-256 " +
                                  sha256Of(vectorImage()) + '\n'),
                 run.out);
        QVERIFY(run.err.isEmpty());
        // A passphrase given for a file read as plain is said to be unused.
        const Run plain = plvtool({"check", "vectors.hex", "--passphrase-file", "pass.txt"});
        QCOMPARE(plain.exitCode, 0);
        QCOMPARE(plain.err, QByteArray("plvtool: warning: --passphrase-file is not used: "
                                       "vectors.hex is read as plain Intel HEX (--encrypted reads "
                                       "it as encrypted)\n"));
    }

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
        QTest::newRow("an encrypted file read as plain")
            << QStringList{"check", "renamed.txt"}
            << QByteArray("> Format error in .hex file, line 1\n")
            << QByteArray("plvtool: renamed.txt failed the loader's checks at line 1 (Format "
                          "error in .hex file, line 1); it looks encrypted (its first line is "
                          "Base64, not Intel HEX): --encrypted reads it so\n");
        // The loader takes a file without data records; the updater never sends its image.
        write("empty.hex", "");
        write("eof.hex", ":00000001FF\r\n");
        for (const char *name : {"empty.hex", "eof.hex"})
            QTest::newRow(qPrintable(QString("check, no data record: %1").arg(name)))
                << QStringList{"check", name} << QByteArray("> Add FF :  0")
                << QByteArray("plvtool: warning: " + QByteArray(name) +
                              " holds no data record: the image is empty, and the updater "
                              "refuses to send an empty image\n");
        QTest::newRow("image of no data record writes nothing")
            << QStringList{"image", "eof.hex", "never.bin"} << QByteArray("> Add FF :  0")
            << QByteArray("plvtool: warning: eof.hex holds no data record: the image is empty, "
                          "and the updater refuses to send an empty image\n");
    }
    void failedChecks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, log);
        QFETCH(QByteArray, stderrLine);
        const Run run = plvtool(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(log), run.out.constData());
        QCOMPARE(run.out.count("error in .hex file"), qsizetype(log.contains("error") ? 1 : 0));
        QCOMPARE(run.err, stderrLine);
        QVERIFY(!QFile::exists(path("never.bin")));
    }

    // encode takes Intel HEX and decode what decrypts to it; anything else writes nothing.
    void convertsOnlyWhatItTakes_data()
    {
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
        QCOMPARE(run.err.count('\n'), 1);
        QCOMPARE(run.err.contains("a wrong passphrase gives this too"), command == "decode");
        QVERIFY(!QFile::exists(path("out")));
    }

    void version()
    {
        const Run run = plvtool({"--version"});
        QCOMPARE(run.exitCode, 0);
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
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray before = "the user's own file\n";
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
            QFAIL(qPrintable(problem));
        } else if (output == "read-only folder") {
            QVERIFY(QDir(dir.path()).mkdir("ro"));
            QVERIFY(QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner));
            name = dir.filePath("ro/out.bin");
        }
#if defined(Q_OS_UNIX)
        struct stat device = {};
        const bool isDevice =
            name.startsWith("/dev/") && ::stat(QFile::encodeName(name).constData(), &device) == 0;
        const bool privileged = ::geteuid() == 0;
#else
        const bool privileged = false;
#endif
        // Success: the image of the vectors. Failure: plain HEX does not decrypt to Intel HEX.
        const QStringList arguments = succeeds ? QStringList{"image", "vectors.hex", name}
                                               : QStringList{"decode", "vectors.hex", name};
        QByteArray received;
        std::atomic<bool> read{false};
        std::thread reader;
        if (output == "FIFO")
            reader = std::thread([&] {
                QFile fifo(name);
                if (fifo.open(QIODevice::ReadOnly))
                    received = fifo.readAll();
                read = true;
            });
        const Run run = plvtool(arguments);
        if (reader.joinable()) {
#if defined(Q_OS_UNIX)
            // A command that never opened the FIFO: the reader still waits for a writer.
            while (!read) {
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

        const bool writable = output != "/dev/full" && (output != "read-only folder" || privileged);
        QCOMPARE(run.exitCode, !succeeds ? 1 : writable ? 0 : 2);
        if (succeeds && !writable)
            QVERIFY2(run.err.startsWith("plvtool: cannot write " + name.toUtf8()), run.err);
        const QByteArray image = vectorImage();
        if (output == "new file" || (output == "read-only folder" && privileged)) {
            QFile file(name);
            QCOMPARE(file.exists(), succeeds);
            if (succeeds && file.open(QIODevice::ReadOnly))
                QCOMPARE(file.readAll(), image);
        } else if (output == "existing file") {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), succeeds ? image : before);
        } else if (output == "FIFO") {
            QCOMPARE(received, succeeds ? image : QByteArray());
        }
        // Nothing else left in the folder: no partial or temporary file.
        QStringList left =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeOne("out.bin");
        left.removeOne("pipe");
        left.removeOne("ro");
        QCOMPARE(left, QStringList());
        if (output == "read-only folder") {
            QStringList inFolder = QDir(dir.filePath("ro"))
                                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot);
            QCOMPARE(inFolder, succeeds && privileged ? QStringList{"out.bin"} : QStringList());
            QFile::setPermissions(dir.filePath("ro"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
#if defined(Q_OS_UNIX)
        if (isDevice) { // still the same device
            struct stat after = {};
            QCOMPARE(::stat(QFile::encodeName(name).constData(), &after), 0);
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

    void usageAndIoErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no command") << QStringList{} << QByteArray("no command");
        QTest::newRow("unknown command")
            << QStringList{"burn", "x"} << QByteArray("unknown command");
        QTest::newRow("unknown option")
            << QStringList{"--fast", "check", "vectors.hex"} << QByteArray("unknown option --fast");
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
        QTest::newRow("input that never ends")
            << QStringList{"check", "/dev/zero"} << QByteArray("/dev/zero is not a regular file");
        QTest::newRow("passphrase file that never ends")
            << QStringList{"--passphrase-file", "/dev/zero", "check", "vectors.plv"}
            << QByteArray("the first line of passphrase file /dev/zero is longer than 1024");
#endif
        QTest::newRow("option without value") << QStringList{"check", "x", "--passphrase-file"}
                                              << QByteArray("--passphrase-file needs");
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
        QCOMPARE(run.err.count('\n'), 1);
    }
};

QTEST_GUILESS_MAIN(TestPlvTool)
#include "tst_plvtool.moc"
