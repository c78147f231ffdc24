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
#include "otheruser.h"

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
    void othersLinks_data();
    void othersLinks();
    void workingFiles_data();
    void workingFiles();
    void sameFile_data();
    void sameFile();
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

// Another user's link in a shared folder is never followed, wherever on the way to the name it
// lies, whatever the machine's own setting; the other links are, as the kernel's protected_symlinks
// allows them. (As the superuser: only it can give a link to someone else.)
void TestOutputFile::othersLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("followed");
    QTest::newRow("another user's link in a shared folder") << "other" << false;
    QTest::newRow("another user's link to a folder on the way") << "other folder" << false;
    QTest::newRow("the caller's own link in a shared folder") << "own" << true;
    QTest::newRow("a link of the shared folder's owner") << "folder owner" << true;
    QTest::newRow("another user's link in a folder not shared") << "not shared" << true;
}

void TestOutputFile::othersLinks()
{
#if defined(Q_OS_UNIX)
    QFETCH(QString, kind);
    QFETCH(bool, followed);
    if (const QString why = otheruser::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("target.bin");
    makeFile(target, OldContent);
    const QString shared = dir.filePath("tmp");
    if (kind == "not shared")
        QVERIFY(QDir(dir.path()).mkdir("tmp"));
    else
        QVERIFY(otheruser::makeSharedFolder(shared));
    if (kind == "folder owner")
        QVERIFY(otheruser::giveToOtherUser(shared));
    QString name = shared + "/out.bin";
    if (kind == "own") {
        QVERIFY(QFile::link(target, name));
    } else if (kind == "other folder") {
        QVERIFY(otheruser::makeLinkOfOtherUser(shared + "/folder", dir.path()));
        name = shared + "/folder/target.bin";
    } else {
        QVERIFY(otheruser::makeLinkOfOtherUser(name, target));
    }

    const QString said = writeOutput(name, true);
    if (followed) {
        QCOMPARE(said, QString());
        QCOMPARE(contentOf(target), NewContent);
    } else {
        QVERIFY2(said.startsWith("cannot write " + name + ": "), qPrintable(said));
        QVERIFY2(said.contains("is a link of another user (uid 65534) in the shared folder " +
                               shared + ", and is not followed"),
                 qPrintable(said));
        QCOMPARE(contentOf(target), OldContent);
    }
#else
    QSKIP("Windows has no sticky shared folders");
#endif
}

// In the program's private working folder only a file of its own is replaced: what else stands
// at the name was put there by someone else, and is refused, never followed or removed.
void TestOutputFile::workingFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing there") << "none" << QString();
    QTest::newRow("a file of its own") << "file" << QString();
#if defined(Q_OS_UNIX)
    QTest::newRow("a link to a file") << "link"
                                      << "it is a symbolic link, which is not followed here";
    QTest::newRow("a link that leads nowhere")
        << "dangling"
        << "it is a symbolic link, which is not followed here";
    QTest::newRow("a FIFO") << "fifo"
                            << "it is not a regular file";
#endif
}

void TestOutputFile::workingFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString users = dir.filePath("users-own.txt");
    makeFile(users, OldContent);
    const QString name = dir.filePath("vostrel.plv");
    if (kind == "file")
        makeFile(name, OldContent);
#if defined(Q_OS_UNIX)
    else if (kind == "link")
        QVERIFY(QFile::link(users, name));
    else if (kind == "dangling")
        QVERIFY(QFile::link(dir.filePath("nowhere"), name));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
#endif
    QString said;
    try {
        OutputFile::writeWhole(name, NewContent, OutputFile::Durability::Passing,
                               OutputFile::Names::WorkingFile);
    } catch (const OutputFile::Error &e) {
        said = QString::fromUtf8(e.what());
    }
    QCOMPARE(contentOf(users), OldContent);
    QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
    if (error.isEmpty()) {
        QCOMPARE(said, QString());
        QCOMPARE(contentOf(name), NewContent);
        return;
    }
    QCOMPARE(said, "cannot write " + name + ": " + error);
    const QFileInfo left(name);
    QCOMPARE(left.isSymLink(), kind == "link" || kind == "dangling");
}

void TestOutputFile::sameFile_data()
{
    QTest::addColumn<QString>("second"); // the other name, in the test's folder
    QTest::addColumn<bool>("same");
    QTest::newRow("the same name") << "a.bin" << true;
    QTest::newRow("through ./ and ../") << "./sub/../a.bin" << true;
    QTest::newRow("another file") << "b.bin" << false;
    QTest::newRow("a file that is not there") << "c.bin" << false;
#if defined(Q_OS_UNIX)
    QTest::newRow("a link to it") << "link.bin" << true;
    QTest::newRow("a hard link to it") << "hard.bin" << true;
#endif
}

void TestOutputFile::sameFile()
{
    QFETCH(QString, second);
    QFETCH(bool, same);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    makeFile(dir.filePath("a.bin"), OldContent);
    makeFile(dir.filePath("b.bin"), OldContent);
    QVERIFY(QDir(dir.path()).mkdir("sub"));
#if defined(Q_OS_UNIX)
    QVERIFY(QFile::link("a.bin", dir.filePath("link.bin")));
    QCOMPARE(::link(QFile::encodeName(dir.filePath("a.bin")).constData(),
                    QFile::encodeName(dir.filePath("hard.bin")).constData()),
             0);
#endif
    QCOMPARE(OutputFile::isSameFile(dir.filePath("a.bin"), dir.filePath(second)), same);
    QCOMPARE(OutputFile::isSameFile(dir.filePath(second), dir.filePath("a.bin")), same);
}

QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_outputfile.moc"
