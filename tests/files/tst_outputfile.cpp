// Outputs are written whole or not at all, and a name that is not a regular file is written in
// place and never removed: for each kind of name, a write that is committed and one that is
// abandoned half-way (the program found the input bad, or was stopped), as the superuser too.
#include "files/outputfile.h"
#include "systemdevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace vostrel;

namespace {

const QByteArray OldContent = "what the user had\n";
const QByteArray NewContent = QByteArray(100000, 'x') + "the end\n";
#if defined(Q_OS_UNIX)
// The permissions of the file's owner, group and others (not those of the user who asks).
const QFile::Permissions OwnerGroupOther = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
#endif

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void makeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Writes NewContent, the first half only unless `commit`; the error's text, or empty.
QString writeOutput(const QString &path, bool commit)
{
    try {
        OutputFile output(path);
        output.write(QByteArrayView(NewContent).first(NewContent.size() / 2));
        if (!commit)
            return {};
        output.write(QByteArrayView(NewContent).sliced(NewContent.size() / 2));
        output.commit();
        return {};
    } catch (const OutputFile::Error &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

class TestOutputFile : public QObject
{
    Q_OBJECT
private slots:
    void regularFiles_data();
    void regularFiles();
    void namesThatAreNotFiles_data();
    void namesThatAreNotFiles();
    void fifoIsWrittenInPlace();
};

void TestOutputFile::regularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("commit");
    // A link to a file is a file system's own (Qt makes a Windows shortcut, not a link).
    QList<const char *> kinds{"new", "existing"};
#if defined(Q_OS_UNIX)
    kinds.append("link to a file");
#endif
    for (const char *kind : kinds) {
        QTest::addRow("%s, committed", kind) << kind << true;
        QTest::addRow("%s, abandoned", kind) << kind << false;
    }
}

void TestOutputFile::regularFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, commit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("image.bin");
    QString name = file;
    if (kind != "new") {
        makeFile(file, OldContent);
        QVERIFY(
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    }
    if (kind == "link to a file") {
        name = dir.filePath("current.bin");
        QVERIFY(QFile::link("image.bin", name));
    }
    const QStringList before =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    QCOMPARE(writeOutput(name, commit), QString());

    // Nothing beside the output: no partial or temporary file stays.
    QStringList after =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (kind == "new" && commit)
        after.removeOne("image.bin");
    QCOMPARE(after, before);
    if (kind == "new" && !commit) {
        QVERIFY(!QFileInfo::exists(file));
        return;
    }
    QCOMPARE(contentOf(file), commit ? NewContent : OldContent);
#if defined(Q_OS_UNIX)
    if (kind != "new") // the file keeps who may read it (Windows has only a read-only flag)
        QCOMPARE(QFile::permissions(file) & OwnerGroupOther,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
#endif
    if (kind == "link to a file")
        QVERIFY(QFileInfo(name).isSymLink());
}

void TestOutputFile::namesThatAreNotFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<QString>("error");
#if defined(Q_OS_UNIX)
    QTest::newRow("a device that takes everything") << "/dev/null" << true << "";
    QTest::newRow("a device that is always full")
        << "/dev/full" << true << "cannot write /dev/full: No space left on device";
    QTest::newRow("a device, abandoned")
        << "/dev/full" << false << "cannot write /dev/full: No space left on device";
#endif
    QTest::newRow("a folder") << "folder" << true << "it is a folder";
#if defined(Q_OS_UNIX)
    // As the superuser the folder is written all the same; nothing is left over either way.
    // (A read-only folder does not stop writes on Windows.)
    QTest::newRow("a name in a read-only folder") << "read-only/image.bin" << true << "denied";
#endif
}

void TestOutputFile::namesThatAreNotFiles()
{
    QFETCH(QString, name);
    QFETCH(bool, commit);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QVERIFY(QDir(dir.path()).mkdir("read-only"));
    QVERIFY(QFile::setPermissions(dir.filePath("read-only"), QFile::ReadOwner | QFile::ExeOwner));
    const QString path = name.startsWith('/') ? name : dir.filePath(name);
    if (const QString problem = systemdevices::problemWith(path); !problem.isEmpty())
        QFAIL(qPrintable(problem));
#if defined(Q_OS_UNIX)
    struct stat before = {};
    const bool device =
        ::stat(QFile::encodeName(path).constData(), &before) == 0 && S_ISCHR(before.st_mode);
    const bool privileged = ::geteuid() == 0;
#else
    const bool privileged = false;
#endif
    const bool readOnly = name.startsWith("read-only");
    if (readOnly && privileged)
        error.clear();

    const QString said = writeOutput(path, commit);
    if (error.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.contains(error) && said.contains(path), qPrintable(said));

#if defined(Q_OS_UNIX)
    if (device) {
        // Still the same device: never removed, replaced or made a file.
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QVERIFY(S_ISCHR(after.st_mode));
        QCOMPARE(after.st_rdev, before.st_rdev);
    }
#endif
    QVERIFY(QFileInfo(dir.filePath("folder")).isDir());
    QVERIFY(QDir(dir.filePath("folder")).isEmpty());
    QCOMPARE(QDir(dir.filePath("read-only"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             readOnly && privileged ? QStringList{"image.bin"} : QStringList());
    QFile::setPermissions(dir.filePath("read-only"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A FIFO gets the content in place, and stays a FIFO whether or not the write was committed.
void TestOutputFile::fifoIsWrittenInPlace()
{
#if defined(Q_OS_UNIX)
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath("pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const bool commit : {true, false}) {
        QByteArray received;
        std::thread reader([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                received.append(buffer, n);
            ::close(fd);
        });
        QCOMPARE(writeOutput(fifo, commit), QString());
        reader.join();
        QCOMPARE(received, commit ? NewContent : NewContent.left(NewContent.size() / 2));
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"pipe"});
#else
    QSKIP("Windows has no FIFO in its file system");
#endif
}

QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_outputfile.moc"
