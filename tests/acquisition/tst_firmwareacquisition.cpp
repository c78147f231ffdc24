// Getting the firmware as vostrel-flash does (in memory) and as the window does (through the
// working folder): what is loaded, what is refused before a block could be sent, and what the
// signals say, against local files and the loopback web server.
#include "acquisition/firmwareacquisition.h"
#include "firmware/firmwarefile.h"
#include "net/networkmodule.h"
#include "sim/loopbackhttpserver.h"
#include "testfirmware.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include "otheruser.h"
#endif

using vostrel::Download;
using vostrel::DownloadFactory;
using vostrel::FirmwareAcquisition;
using vostrel::LoopbackHttpServer;
using Origin = FirmwareAcquisition::Origin;
using Failure = FirmwareAcquisition::Failure;

// Makes Failure known to Qt's meta-type system, so that download_data() can have it as a column.
Q_DECLARE_METATYPE(FirmwareAcquisition::Failure)

namespace {

// An upper limit only: the waits end as soon as the outcome arrives.
constexpr int OutcomeTimeoutMs = 10000;
// Properly ended but without data, so it passes the check for an end-of-file record and must be
// caught by the one for data records.
const QByteArray EndOfFileOnly = ":00000001FF\r\n";

// What one acquisition emitted.
struct Recorder
{
    // The lambdas hold this, so a recorder must stay where it was made for as long as its source
    // can emit.
    explicit Recorder(FirmwareAcquisition &source)
    {
        QObject::connect(&source, &FirmwareAcquisition::logLine,
                         [this](const QString &text) { log << text; });
        QObject::connect(&source, &FirmwareAcquisition::loaded,
                         [this](Origin origin, const QString &name) {
                             ++outcomes;
                             loaded = true;
                             this->origin = origin;
                             fileName = name;
                         });
        QObject::connect(&source, &FirmwareAcquisition::failed,
                         [this](Origin origin, Failure kind, const QString &why) {
                             // Leaves loaded as it was: after a success followed by a failure it
                             // is still true, so tests with two loads look at outcomes and
                             // failure.
                             ++outcomes;
                             this->origin = origin;
                             failure = kind;
                             reason = why;
                         });
        QObject::connect(&source, &FirmwareAcquisition::imageFileWritten,
                         [this](const QString &path) {
                             imageFile = path;
                             // Looked up while the signal is being delivered, because the file is
                             // gone again by the time the test can check it.
                             imageFileExisted = QFile::exists(path);
                         });
    }
    int outcomes = 0;
    bool loaded = false;
    Origin origin = Origin::LocalFile;
    Failure failure = Failure::Error;
    QString fileName;
    QString reason;
    QStringList log;
    QString imageFile;
    bool imageFileExisted = false;
};

// An empty profile leaves profileFolder unset, which is what makes an acquisition work in memory;
// a path makes it use the working folder.
FirmwareAcquisition::Options options(bool encrypted, const QString &profile = {})
{
    FirmwareAcquisition::Options o;
    o.encrypted = [encrypted] { return encrypted; };
    if (!profile.isEmpty())
        o.profileFolder = [profile] { return profile; };
    return o;
}

// Downloads that record what they were asked for and end when the test says so.
class RecordingDownloads : public DownloadFactory
{
public:
    // Never finishes by itself: the test calls a handler to end it. The counter belongs to the
    // factory, which therefore has to outlive its downloads.
    class Pending : public Download
    {
    public:
        Pending(Handlers handlers, int &ended) : handlers(std::move(handlers)), ended(ended) {}
        ~Pending() override { ++ended; }
        void start() override { running = true; }
        bool isRunning() const override { return running; }
        Handlers handlers;
        int &ended;
        bool running = false;
    };
    std::unique_ptr<Download> create(const Download::Request &request,
                                     Download::Handlers handlers) override
    {
        requests.append(request);
        auto download = std::make_unique<Pending>(std::move(handlers), ended);
        // Only a look at the download, which the caller owns; it may be used no longer than the
        // acquisition keeps that download.
        last = download.get();
        return download;
    }
    QList<Download::Request> requests;
    Pending *last = nullptr;
    int ended = 0; // downloads destroyed
};

// Stops the whole run when the file cannot be written, since a test fed with a partial file would
// fail for a misleading reason. The file is closed on return, so the bytes are on disk for the
// caller.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

// Most tests follow one pattern: make the input, make the acquisition, attach a Recorder, start
// the load and compare what was recorded. The Recorder has to be attached before the load, because
// a local file is loaded and its signals are emitted within the call. Downloads report later,
// through the event loop, and are waited for.
class TestFirmwareAcquisition : public QObject
{
    Q_OBJECT
private slots:
    // Keeps requests to the loopback server from being sent to a proxy set on the machine.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void loadsALocalFile_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QByteArray>("content");
        // The encrypted and the plain file must give the same log and the same image size, so the
        // checks need no column for them.
        QTest::newRow("plv") << true << vostrel::testfirmware::vectorPlvFile();
        QTest::newRow("hex") << false << vostrel::testfirmware::vectorHexFile();
    }
    void loadsALocalFile()
    {
        QFETCH(bool, encrypted);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "firmware", content);
        FirmwareAcquisition source(vostrel::networkmodule::downloads(), options(encrypted));
        // Given in both rows, though only the encrypted file needs it.
        source.keyCipher(vostrel::testfirmware::VectorPassphrase);
        Recorder r(source);
        source.loadFile(path);
        QCOMPARE(r.outcomes, 1);
        QVERIFY2(r.loaded, qPrintable(r.reason));
        QCOMPARE(r.fileName, path);
        // The whole log is compared, order and spacing included. The numbers belong together: 32
        // bytes of data and 96 of fill make 128, which is one packet.
        QCOMPARE(r.log, (QStringList{"> Loading file :  " + path, "> BufferSize :  128",
                                     "> PacketsNumber :  1", "> Add FF :  96"}));
        QCOMPARE(source.image().FirmwareSize(), qint64(128));
        // In memory: no folder, no image file.
        QVERIFY(r.imageFile.isEmpty());
    }

    // Nothing that could start a transfer without a block, or that is no firmware file at all.
    void refusesALocalFile_data()
    {
        // "file" writes the content column to firmware.hex; a kind that starts with a slash is
        // itself the path to load; any other is made by makeNonFirmwareFile().
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reasonHas");
        QTest::addColumn<QString>("lastLog"); // empty: nothing logged
        QTest::newRow("empty file") << "file" << QByteArray() << "No end-of-file record"
                                    << "> No end-of-file record at the end of .hex file, line 1";
        // Two records of a file whose end was lost: never an image of half the firmware.
        QTest::newRow("cut short at a line boundary")
            << "file" << vostrel::testfirmware::vectorHexFile().left(90) << "the file is cut short"
            << "> No end-of-file record at the end of .hex file, line 3";
        // The fill count is the last thing logged, so the records themselves were accepted and the
        // refusal comes from the missing data.
        QTest::newRow("only the end-of-file record")
            << "file" << EndOfFileOnly << "holds no data record"
            << "> Add FF :  0";
        // One less than the right checksum: the length 0x10 and the data bytes 00 to 0F add up to
        // 0x88, and 0x100 - 0x88 is 0x78, not 77.
        QTest::newRow("checksum") << "file"
                                  << QByteArray(":10000000000102030405060708090A0B0C0D0E0F77\r\n")
                                  << "failed the loader's checks at line 1 (CheckSum error"
                                  << "> CheckSum error in .hex file, line 1";
#if defined(Q_OS_UNIX) // device files and FIFOs
        // Reading this one would never end, so it has to be refused for its kind. The empty log
        // shows that loading had not begun.
        QTest::newRow("/dev/zero")
            << "/dev/zero" << QByteArray() << "is not a regular file" << QString();
        QTest::newRow("FIFO") << "fifo" << QByteArray() << "is not a regular file" << QString();
#endif
        // Refused for its size, again before anything is logged. Being sparse, it claims its
        // length without filling the disk.
        QTest::newRow("sparse, 4 GiB")
            << "sparse" << QByteArray() << "more than any firmware file" << QString();
    }
    void refusesALocalFile()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, reasonHas);
        QFETCH(QString, lastLog);
        QTemporaryDir dir;
        QString path = dir.filePath("firmware.hex");
        if (kind == "file")
            writeFile(dir, "firmware.hex", content);
        else if (kind.startsWith('/'))
            path = kind;
        else if (!vostrel::testfirmware::makeNonFirmwareFile(path, kind))
            QFAIL("this system cannot make such a file");
        FirmwareAcquisition source(vostrel::networkmodule::downloads(), options(false));
        Recorder r(source);
        source.loadFile(path);
        QCOMPARE(r.outcomes, 1);
        QVERIFY(!r.loaded);
        // Unusable puts the fault in the file; burntCipherDecryptsNoSecondFile() shows the other
        // case, where a good file meets an acquisition that cannot load it.
        QCOMPARE(r.failure, Failure::Unusable);
        QVERIFY2(r.reason.contains(path) && r.reason.contains(reasonHas), qPrintable(r.reason));
        // last() must not be called on an empty list, so "nothing logged" is compared as an empty
        // string.
        QCOMPARE(r.log.isEmpty() ? QString() : r.log.last(), lastLog);
    }

    // A wrong passphrase turns the first line into noise; the reason says that it may be that.
    void wrongPassphraseIsNamed()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "f.plv", vostrel::testfirmware::vectorPlvFile());
        FirmwareAcquisition source(vostrel::networkmodule::downloads(), options(true));
        // The file is the one loadsALocalFile() loads, so the passphrase is all that differs.
        source.keyCipher("Wrong");
        Recorder r(source);
        source.loadFile(path);
        QCOMPARE(r.failure, Failure::Unusable);
        QVERIFY2(r.reason.contains("at line 1") && r.reason.contains("a wrong passphrase"),
                 qPrintable(r.reason));
    }

    // Data under an extended address is loaded as the loader's rule has it, with a warning said
    // before the image is offered; strictness refuses it instead.
    void extendedAddressIsWarnedOf_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::newRow("warned") << false;
        QTest::newRow("strict") << true;
    }
    void extendedAddressIsWarnedOf()
    {
        QFETCH(bool, strict);
        QTemporaryDir dir;
        // The extended address record is put before a file that loads without complaint, so the
        // warning or refusal can come from that record alone.
        const QString path =
            writeFile(dir, "f.hex", ":020000040800F2\r\n" + vostrel::testfirmware::vectorHexFile());
        FirmwareAcquisition::Options o = options(false);
        o.strict = strict;
        FirmwareAcquisition source(vostrel::networkmodule::downloads(), o);
        Recorder r(source);
        // Both signals write to one list, which is what proves the order; the Recorder keeps
        // outcomes but no warnings.
        QStringList said; // warnings and outcomes, in order
        connect(&source, &FirmwareAcquisition::warning, this,
                [&](const QString &text) { said << text; });
        connect(&source, &FirmwareAcquisition::loaded, this, [&] { said << "loaded"; });
        source.loadFile(path);
        QCOMPARE(r.outcomes, 1);
        if (strict) {
            QCOMPARE(r.failure, Failure::Unusable);
            // Under strict the warning's text becomes the reason, after the path, and no warning
            // is emitted besides.
            QCOMPARE(r.reason, path + ": extended address records are ignored: the image starts "
                                      "at 0; --strict refuses such a file");
            QVERIFY(said.isEmpty());
        } else {
            QCOMPARE(said,
                     (QStringList{"extended address records are ignored: the image starts at 0",
                                  "loaded"}));
        }
    }

    // The window's contract: one encrypted file per run.
    void burntCipherDecryptsNoSecondFile()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "f.plv", vostrel::testfirmware::vectorPlvFile());
        FirmwareAcquisition::Options o = options(true);
        o.burnCipherAfterLoad = true;
        FirmwareAcquisition source(vostrel::networkmodule::downloads(), o);
        source.keyCipher(vostrel::testfirmware::VectorPassphrase);
        Recorder r(source);
        source.loadFile(path);
        QVERIFY(r.loaded);
        // The same file once more: it has just loaded, so only the used-up cipher can explain the
        // failure. That is why the kind is Error and not Unusable.
        source.loadFile(path);
        QCOMPARE(r.outcomes, 2);
        QCOMPARE(r.failure, Failure::Error);
        QCOMPARE(r.reason, QString("Cipher not initialized"));
    }

    // The download is bounded by the largest firmware file and by the limits it is given, and a
    // new one (or abort) drops the running one without a word.
    void downloadAsksForItsBounds()
    {
        RecordingDownloads downloads;
        FirmwareAcquisition::Options o = options(true);
        // Two different, uneven values, so that swapped or default limits would show in the
        // request.
        o.stallTimeout = std::chrono::milliseconds(1234);
        o.timeLimit = std::chrono::milliseconds(5678);
        FirmwareAcquisition source(downloads, o);
        source.keyCipher(vostrel::testfirmware::VectorPassphrase);
        Recorder r(source);
        // Never contacted: RecordingDownloads only notes the request.
        const QUrl url("http://127.0.0.1:9/uploads/f.plv");
        source.download(url);
        QCOMPARE(downloads.requests.size(), 1);
        QCOMPARE(downloads.requests[0].url, url);
        QCOMPARE(downloads.requests[0].maxBodyBytes, vostrel::FirmwareFile::MaxFileBytes);
        QCOMPARE(downloads.requests[0].stallTimeout.count(), 1234);
        QCOMPARE(downloads.requests[0].timeLimit.count(), 5678);
        QVERIFY(source.isDownloading());

        // Starting again destroys the first download. That it did so silently is shown further
        // down, where outcomes is 1 after the second one succeeds.
        source.download(url, "the built-in file");
        QCOMPARE(downloads.ended, 1);
        QVERIFY(source.isDownloading());
        // The body goes through the loader under the name given. (Through a copy of the handler,
        // as a download calls it: the download goes inside.)
        const auto succeeded = downloads.last->handlers.succeeded;
        succeeded(vostrel::testfirmware::vectorPlvFile());
        QCOMPARE(r.outcomes, 1);
        QVERIFY2(r.loaded, qPrintable(r.reason));
        QCOMPARE(r.fileName, QString("the built-in file"));
        // One download was replaced and one finished; the acquisition keeps neither.
        QCOMPARE(downloads.ended, 2);

        source.download(url);
        // The third download ends by abort(), which adds no outcome: the count stays at the 1 of
        // the second download.
        source.abort();
        QVERIFY(!source.isDownloading());
        QCOMPARE(downloads.ended, 3);
        QCOMPARE(r.outcomes, 1);
    }

    void download_data()
    {
        QTest::addColumn<QString>("served"); // what the server answers
        QTest::addColumn<bool>("workingFolder");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<Failure>("failure");
        // In rows that load, the failure column is not compared with anything recorded, but the
        // folder check at the end of download() reads it, so it must not be Failure::Download
        // there.
        QTest::newRow("firmware, in memory") << "firmware" << false << true << Failure::Error;
        QTest::newRow("firmware, working folder") << "firmware" << true << true << Failure::Error;
        QTest::newRow("only the end-of-file record, in memory")
            << "eof" << false << false << Failure::Unusable;
        QTest::newRow("only the end-of-file record, working folder")
            << "eof" << true << false << Failure::Unusable;
        QTest::newRow("404") << "404" << true << false << Failure::Download;
        // An HTTP/1.0 body ended by the server's close at a line boundary: the whole body as far
        // as the download can tell, but not the whole file.
        QTest::newRow("cut short by the server's close, in memory")
            << "cut" << false << false << Failure::Unusable;
        QTest::newRow("cut short by the server's close, working folder")
            << "cut" << true << false << Failure::Unusable;
    }
    void download()
    {
        QFETCH(QString, served);
        QFETCH(bool, workingFolder);
        QFETCH(bool, loaded);
        QFETCH(Failure, failure);
        LoopbackHttpServer server;
        // "404" matches no branch, so the server is left without anything to serve at that path.
        if (served == "firmware")
            server.serve("/f.plv", 200, vostrel::testfirmware::vectorPlvFile());
        else if (served == "eof")
            server.serve("/f.plv", 200, EndOfFileOnly);
        else if (served == "cut")
            server.serveRaw("/f.plv", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
                                          vostrel::testfirmware::vectorPlvFile().left(124));
        QTemporaryDir profile;
        // The end-of-file record is served as plain text, so that row turns encryption off
        // although the name ends in .plv: the option decides, not the name.
        FirmwareAcquisition source(vostrel::networkmodule::downloads(),
                                   options(served == "firmware" || served == "cut",
                                           workingFolder ? profile.path() : QString()));
        source.keyCipher(vostrel::testfirmware::VectorPassphrase);
        source.createWorkingFolder();
        // Without a profile folder the call makes nothing, so the directory exists exactly in the
        // rows that ask for it.
        QCOMPARE(QFileInfo(profile.filePath("VostrelData/UpDate")).isDir(), workingFolder);
        Recorder r(source);
        source.download(server.url("/f.plv"));
        // Can be checked without a race: the outcome arrives only once the event loop runs, in the
        // wait below.
        QVERIFY(source.isDownloading());
        QTRY_COMPARE_WITH_TIMEOUT(r.outcomes, 1, OutcomeTimeoutMs);
        QVERIFY(!source.isDownloading());
        QCOMPARE(r.origin, Origin::Download);
        QCOMPARE(r.loaded, loaded);
        if (!loaded)
            QCOMPARE(r.failure, failure);
        if (served == "eof")
            QVERIFY2(r.reason.contains("holds no data record"), qPrintable(r.reason));
        // The two whole lines served were accepted; the fault is found at the third, where the
        // file should have gone on.
        if (served == "cut")
            QVERIFY2(r.reason.contains("at line 3 (No end-of-file record"), qPrintable(r.reason));
        if (!workingFolder) {
            // Nothing is saved: the URL's file name stands for the file, also in a reason.
            if (loaded)
                QCOMPARE(r.fileName, QString("f.plv"));
            else
                QVERIFY2(r.reason.startsWith("f.plv "), qPrintable(r.reason));
            return;
        }
        const QString saved = profile.filePath("VostrelData/UpDate/vostrel.plv");
        if (loaded) {
            // Paths may come with the platform's separators, while filePath() uses slashes, so
            // both are brought to one form.
            QCOMPARE(QDir::fromNativeSeparators(r.fileName), saved);
            QCOMPARE(QDir::fromNativeSeparators(r.imageFile),
                     profile.filePath("VostrelData/UpDate/data.bin"));
            // True at the time of the signal, although the check below finds the whole folder
            // gone.
            QVERIFY(r.imageFileExisted);
        }
        // Whether it loaded or not, nothing of the download stays; after a failed download the
        // folder waits for a local file.
        QCOMPARE(QFileInfo::exists(profile.filePath("VostrelData")), failure == Failure::Download);
        // Checked apart from the folder, which stays after a failed download and must not hold a
        // leftover file then.
        QVERIFY(!QFileInfo::exists(saved));
    }

    void workingFolderIsPrivate_data();
    void workingFolderIsPrivate();
    void downloadNeverFollowsALink();
};

// The window's working folder is the user's alone: both levels are made private, and refused when
// they are links or another user's (who could read the firmware, or slip a link in), and a link
// that appears in it is never followed.
void TestFirmwareAcquisition::workingFolderIsPrivate_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // part of the reason; empty: the folder is taken
    QTest::newRow("made") << "made" << QString();
    // The expected text is asked of the system, because its wording depends on platform and
    // language.
    QTest::newRow("a file in the way") << "file" << QString::fromLocal8Bit(strerror(EEXIST));
#if defined(Q_OS_UNIX)
    QTest::newRow("there, open to all") << "open" << QString();
    QTest::newRow("VostrelData a link")
        << "data link"
        << "VostrelData\": it is a symbolic link, which is not followed";
    QTest::newRow("UpDate a link") << "update link"
                                   << "UpDate/\": it is a symbolic link, which is not followed";
    QTest::newRow("VostrelData another user's")
        << "data other"
        << "VostrelData\": it belongs to another user (uid 65534)";
    QTest::newRow("UpDate another user's") << "update other"
                                           << "UpDate/\": it belongs to another user (uid 65534)";
#endif
}

void TestFirmwareAcquisition::workingFolderIsPrivate()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
#if defined(Q_OS_UNIX)
    // Giving a folder to another user is not possible everywhere; unavailable() returns the
    // reason, and only the rows that need it are skipped.
    if (kind.endsWith("other") && !vostrel::otheruser::unavailable().isEmpty())
        QSKIP(qPrintable(vostrel::otheruser::unavailable()));
#endif
    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    QDir home(profile.path());
    // Where the links lead. It has to exist and be empty, so that anything made through a link
    // would show.
    const QString elsewhere = profile.filePath("elsewhere");
    QVERIFY(home.mkdir("elsewhere"));
    // "made" prepares nothing, so the acquisition has to make both levels itself. "file" and "data
    // link" take the place of the first level; the remaining kinds make a real VostrelData and
    // then vary the second level or the owner.
    if (kind == "file") {
        QVERIFY(QFile(profile.filePath("VostrelData")).open(QIODevice::WriteOnly));
    } else if (kind == "data link") {
        QVERIFY(QFile::link(elsewhere, profile.filePath("VostrelData")));
    } else if (kind != "made") {
        QVERIFY(home.mkdir("VostrelData"));
        if (kind == "update link")
            QVERIFY(QFile::link(elsewhere, profile.filePath("VostrelData/UpDate")));
        else
            QVERIFY(home.mkdir("VostrelData/UpDate"));
        // 0x7777 is read, write and execute for owner, user, group and others, the widest a folder
        // can start with. In the "update link" row the call goes through the link and opens the
        // folder elsewhere.
        QVERIFY(QFile::setPermissions(profile.filePath("VostrelData/UpDate"),
                                      QFileDevice::Permissions(0x7777)));
    }
#if defined(Q_OS_UNIX)
    // The owner changes last, when nothing more has to be made inside.
    if (kind == "data other")
        QVERIFY(vostrel::otheruser::giveToOtherUser(profile.filePath("VostrelData")));
    if (kind == "update other")
        QVERIFY(vostrel::otheruser::giveToOtherUser(profile.filePath("VostrelData/UpDate")));
#endif
    FirmwareAcquisition source(vostrel::networkmodule::downloads(), options(false, profile.path()));
    QString said;
    try {
        source.createWorkingFolder();
    } catch (const std::exception &e) {
        // An empty text afterwards means that the folder was taken.
        said = QDir::fromNativeSeparators(QString::fromUtf8(e.what()));
    }
    // Nothing was put where a link leads.
    QVERIFY(QDir(elsewhere).isEmpty());
    if (!error.isEmpty()) {
        // Only the beginning and the end are compared, because the path between them contains the
        // temporary folder's name.
        QVERIFY2(said.startsWith("Cannot create the folder \"") && said.endsWith(error),
                 qPrintable(said));
        return;
    }
    QCOMPARE(said, QString());
#if defined(Q_OS_UNIX)
    // Compared for equality, so any right left to group or others fails: 0x7777 has to become
    // 0x7700. Qt reports the rights of a file's owner and of the current user separately, and here
    // they are the same person, hence both sets.
    for (const char *level : {"VostrelData", "VostrelData/UpDate"})
        QCOMPARE(QFileInfo(profile.filePath(level)).permissions() &
                     QFileDevice::Permissions(0x7777),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                     QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
#endif
}

// A link that appears in the working folder (named as the download's file) is not followed: the
// file it leads to stays as it was, and the link too.
void TestFirmwareAcquisition::downloadNeverFollowsALink()
{
#if defined(Q_OS_UNIX)
    LoopbackHttpServer server;
    server.serve("/f.plv", 200, vostrel::testfirmware::vectorPlvFile());
    QTemporaryDir profile;
    const QString users = profile.filePath("thesis.txt");
    QFile file(users);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the user's own work\n");
    file.close();
    FirmwareAcquisition source(vostrel::networkmodule::downloads(), options(true, profile.path()));
    source.keyCipher(vostrel::testfirmware::VectorPassphrase);
    source.createWorkingFolder();
    const QString planted = profile.filePath("VostrelData/UpDate/vostrel.plv");
    // The link can be planted only after createWorkingFolder() has made the folder, and it must
    // bear the very name the download is saved under, or the save would never meet it.
    QVERIFY(QFile::link(users, planted));
    Recorder r(source);
    source.download(server.url("/f.plv"));
    QTRY_COMPARE_WITH_TIMEOUT(r.outcomes, 1, OutcomeTimeoutMs);
    // Error and not Unusable: the firmware served is good, and it is the saving that is refused.
    QCOMPARE(r.failure, Failure::Error);
    QVERIFY2(r.reason.contains("it is a symbolic link, which is not followed here"),
             qPrintable(r.reason));
    // Read back through its own path: writing through the link would have replaced this text.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the user's own work\n"));
    // The link must be neither replaced by the download nor removed in the clean-up.
    QVERIFY(QFileInfo(planted).isSymLink());
#else
    QSKIP("links are POSIX's here (Qt makes a Windows shortcut)");
#endif
}

// A core application is enough: it gives the network code its event loop and needs no display.
QTEST_GUILESS_MAIN(TestFirmwareAcquisition)
#include "tst_firmwareacquisition.moc"
