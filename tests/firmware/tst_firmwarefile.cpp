// Firmware and passphrase files that are no files: a FIFO, a device that never ends, a file of
// gigabytes. Each is refused at once, before a byte is read.
#include "firmware/firmwarefile.h"
#include "firmware/firmwareimage.h"
#include "firmware/hexloader.h"
#include "testfirmware.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif
#include <cerrno>

using vostrel::FirmwareFile;

namespace {

// Makes the kind of file a row names in `dir`; returns its path, or an empty text when this system
// has no such thing.
QString makeFile(const QTemporaryDir &dir, const QString &kind)
{
    if (kind == "/dev/zero")
        return kind;
    // In the kinds below this point the path lies in `dir`, so the caller's QTemporaryDir has to
    // outlive each use of it. The device above is handed back as it is, because it already exists
    // and nothing is made for it.
    const QString path = dir.filePath(kind);
    if (kind == "fifo" || kind == "sparse")
        return vostrel::testfirmware::makeNonFirmwareFile(path, kind) ? path : QString();
    QFile file(path);
    // A helper that returns a value cannot use QVERIFY, which returns nothing on failure, so a
    // file that cannot be written ends the whole run here.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // MaxFileBytes is 2097152 (2 MiB), as the "has 2097153 bytes" row shows, so these two kinds
    // sit on either side of the bound.
    if (kind == "one byte too large")
        file.write(QByteArray(FirmwareFile::MaxFileBytes + 1, '0'));
    else if (kind == "largest")
        file.write(QByteArray(FirmwareFile::MaxFileBytes, '0'));
    else if (kind == "folder") {
        // The file just created holds the name the folder needs. It must be closed, then removed,
        // before mkdir can succeed; Windows would refuse to remove it while open.
        file.close();
        file.remove();
        QDir().mkdir(path);
    }
    // Leaving the function destroys `file`, which flushes and closes it, so the bytes are on disk
    // before the caller uses the path.
    return path;
}

} // namespace

class TestFirmwareFile : public QObject
{
    Q_OBJECT
private slots:
    void refusesWhatIsNoFirmwareFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reasonHas");
#if defined(Q_OS_UNIX) // device files and FIFOs
        QTest::newRow("/dev/zero") << "/dev/zero"
                                   << "is not a regular file";
        QTest::newRow("FIFO without a writer") << "fifo"
                                               << "is not a regular file";
#endif
        QTest::newRow("folder") << "folder"
                                << "is not a regular file";
        // 4294967296 is 2^32. A size cut to 32 bits would come out as 0 and pass the bound, so the
        // full number in the message shows that the size is kept in 64 bits.
        QTest::newRow("sparse, 4 GiB") << "sparse"
                                       << "has 4294967296 bytes";
        QTest::newRow("one byte too large") << "one byte too large"
                                            << "has 2097153 bytes";
    }
    // Refused before it is opened: a FIFO without a writer would block the opening for ever.
    void refusesWhatIsNoFirmwareFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reasonHas);
        QTemporaryDir dir;
        const QString path = makeFile(dir, kind);
        // An empty path counts as a failure and not as a skip, so a row whose file cannot be made
        // never passes unnoticed.
        if (path.isEmpty())
            QFAIL("this system cannot make such a file");
        // The first pass goes through readAll(), the second through open(). Both must refuse the
        // same file with the same kind of reason.
        for (int open = 0; open < 2; ++open) {
            try {
                if (open)
                    FirmwareFile::open(path);
                else
                    FirmwareFile::readAll(path);
                QFAIL("not refused");
            } catch (const FirmwareFile::Unusable &e) {
                const QString reason = QString::fromUtf8(e.what());
                // The reason has to name the path as well as the fault, so that a user can tell
                // which file was meant.
                QVERIFY2(reason.contains(path) && reason.contains(reasonHas), qPrintable(reason));
            }
        }
    }

    void readsUpToTheBound()
    {
        QTemporaryDir dir;
        const QString path = makeFile(dir, "largest");
        // Together with the "one byte too large" row this pins the bound as inclusive: 2097152
        // bytes are read whole, 2097153 are refused.
        QCOMPARE(FirmwareFile::readAll(path).size(), FirmwareFile::MaxFileBytes);
    }

    void missingFileGivesTheSystemsText()
    {
        QTemporaryDir dir;
        try {
            // The handler for Unusable has to stay ahead of the one for std::runtime_error. If
            // Unusable derives from the latter, the general handler would take it first and the
            // wrong type would go unnoticed.
            FirmwareFile::open(dir.filePath("missing.plv"));
            QFAIL("no exception");
        } catch (const FirmwareFile::Unusable &) {
            QFAIL("a missing file is the system's to report");
        } catch (const std::runtime_error &e) {
#if defined(Q_OS_WIN)
            // qt_error_string() takes a Windows error code on Windows and an errno value
            // elsewhere, hence the two constants.
            const int notFound = ERROR_FILE_NOT_FOUND;
#else
            const int notFound = ENOENT;
#endif
            // The system's own text, in its own words on each system.
            QCOMPARE(QString::fromUtf8(e.what()), qt_error_string(notFound));
        }
    }

    void loadsFromFile()
    {
        QTemporaryDir dir;
        QFile out(dir.filePath("fw.hex"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // One record of 16 bytes, 00 to 0F. Count and data add up to 0x10 + 0x78 = 0x88, and the
        // checksum 0x78 brings the sum to 0x100, whose low byte is 0.
        out.write(":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n");
        // Closing flushes the buffered text; without it open() could see an empty or partial file.
        out.close();
        vostrel::FirmwareImage image;
        vostrel::HexLoader loader(image);
        auto file = FirmwareFile::open(out.fileName());
        QVERIFY(loader.load(*file, out.fileName()));
        QCOMPARE(loader.blocks(), 1);
        // The 16 data bytes are filled up to one block of 128, which leaves 112 fill bytes.
        QCOMPARE(loader.fillBytes(), 112);
    }

    void passphrase_data()
    {
        QTest::addColumn<QString>("kind"); // a file with `content`, or a special file
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("passphrase"); // empty: refused
        QTest::addColumn<QString>("reasonHas");
        QTest::newRow("first line, LF")
            << "file" << QByteArray("Kv7qe\nmore\n") << QByteArray("Kv7qe") << QString();
        QTest::newRow("first line, CR LF")
            << "file" << QByteArray("Kv7qe\r\n") << QByteArray("Kv7qe") << QString();
        QTest::newRow("no line end")
            << "file" << QByteArray("Kv7qe") << QByteArray("Kv7qe") << QString();
        // The line end does not count towards the limit: 1024 characters and an LF pass, while the
        // next row fails with 1025 characters and no LF.
        QTest::newRow("longest line")
            << "file" << QByteArray(FirmwareFile::MaxPassphraseBytes, 'p') + "\n"
            << QByteArray(FirmwareFile::MaxPassphraseBytes, 'p') << QString();
        QTest::newRow("line too long")
            << "file" << QByteArray(FirmwareFile::MaxPassphraseBytes + 1, 'p') << QByteArray()
            << "longer than 1024 bytes";
        QTest::newRow("empty") << "file" << QByteArray() << QByteArray() << "is empty";
        QTest::newRow("empty first line")
            << "file" << QByteArray("\nKv7qe\n") << QByteArray() << "is empty";
        // Unlike open(), which passes on the system's error, readPassphrase() reports a missing
        // file as Unusable with a text of its own.
        QTest::newRow("missing") << "missing" << QByteArray() << QByteArray() << "cannot open";
        QTest::newRow("folder") << "folder" << QByteArray() << QByteArray()
                                << "is a folder, not a file";
#if defined(Q_OS_UNIX)
        // The device is not refused for its kind here, as it is for firmware. It never delivers a
        // line end, so the length bound is what stops the reading.
        QTest::newRow("/dev/zero")
            << "/dev/zero" << QByteArray() << QByteArray() << "longer than 1024 bytes";
#endif
    }
    void passphrase()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, passphrase);
        QFETCH(QString, reasonHas);
        QTemporaryDir dir;
        QString path = dir.filePath("pass.txt");
        // The QFile lives only in this block, so its content is flushed and closed before
        // readPassphrase() opens the path.
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        } else if (kind != "missing") {
            path = makeFile(dir, kind);
        }
        try {
            QCOMPARE(FirmwareFile::readPassphrase(path), passphrase);
            // Catches a row that expects a refusal but gets an empty passphrase back; the
            // comparison above would accept two empty values.
            QVERIFY(!passphrase.isEmpty());
        } catch (const FirmwareFile::Unusable &e) {
            const QString reason = QString::fromUtf8(e.what());
            // Rows that expect success have an empty `reasonHas`, and every text contains the
            // empty one. The isEmpty() test is therefore what makes an unexpected refusal fail.
            QVERIFY2(passphrase.isEmpty() && reason.contains(reasonHas), qPrintable(reason));
        }
    }
};

QTEST_APPLESS_MAIN(TestFirmwareFile)
#include "tst_firmwarefile.moc"
