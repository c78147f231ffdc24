// Every program answers a help option (-h, --help, --help-all) with its help and a version option
// (-v, --version) with its name and version, with status 0, and does nothing else whatever the
// rest of its command line asks for: no window waits for its user, no port is opened, nothing is
// downloaded and no file or folder is written.
#include "buildsettings.h"
#include "sim/loopbackhttpserver.h"
#include "sim/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vostrel;

namespace {
constexpr int AnswerLimitMs = 20000;
constexpr char HelpStart[] = "Usage: ";

// A firmware file in the working folder, for a program to read.
constexpr char Input[] = "firmware.hex";
constexpr char InputHex[] = ":0400000001020304F2\r\n:00000001FF\r\n";

// What a program would do when it acted: %1 is replaced by the working folder, %2 by a serial
// port and %3 by a firmware address that both count what reaches them.
struct Program
{
    const char *name;
    QString path;
    QStringList acting;
    const char *helpSays; // a word of its own help
};

QList<Program> programs()
{
    return {
        {"vostrel-flash",
         VOSTREL_FLASH_PATH,
         {"--url", "%3", "--log", "%1/updates.log", "--json", "%2"},
         "--watch"},
        // A window that opened would wait for its user: the program would not end.
        {"vostrel-updater", VOSTREL_UPDATER_PATH, {"--trace", "%1/trace.jsonl"}, "--trace <FILE>"},
        {"vostrel-demo", VOSTREL_DEMO_PATH, {"--auto", "--screenshots", "%1/shots"}, "--interrupt"},
        {"makedemohex", MAKEDEMOHEX_PATH, {"%1/demo.hex"}, "OUT.hex"},
        {"vostrel-screenshots", VOSTREL_SCREENSHOTS_PATH, {"%1/shots"}, "DIR"},
        {"plvtool", PLVTOOL_PATH, {"encode", "%1/" + QString(Input), "%1/out.plv"}, "decode"},
    };
}
} // namespace

class TestProgramAnswers : public QObject
{
    Q_OBJECT
private slots:
    void answersAndDoesNothingElse_data();
    void answersAndDoesNothingElse();
};

void TestProgramAnswers::answersAndDoesNothingElse_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answerStart");
    QTest::addColumn<QByteArray>("answerSays");
    const QByteArray version = QByteArray(build::Version);
    for (const Program &program : programs()) {
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version"}) {
            const bool help = qstrcmp(option, "-v") != 0 && qstrcmp(option, "--version") != 0;
            const QByteArray name(program.name);
            // The option first and last: an answer never depends on where it is given.
            for (const bool first : {true, false}) {
                const QStringList arguments = first ? QStringList{option} + program.acting
                                                    : program.acting + QStringList{option};
                QTest::addRow("%s %s%s", program.name, option, first ? "" : " last")
                    << program.path << arguments
                    << (help ? QByteArray(HelpStart) : name + ' ' + version)
                    << (help ? QByteArray(program.helpSays) : name + ' ' + version + '\n');
            }
        }
    }
}

void TestProgramAnswers::answersAndDoesNothingElse()
{
    QFETCH(QString, path);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answerStart);
    QFETCH(QByteArray, answerSays);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile input(folder.filePath(Input));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(InputHex);
    input.close();
    Pty port;
    LoopbackHttpServer server;
    server.serve("/firmware.plv", 200, QByteArray("not a firmware"));
    for (QString &argument : arguments)
        argument.replace("%1", folder.path())
            .replace("%2", port.slavePath())
            .replace("%3", server.url("/firmware.plv").toString());

    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.start(path, arguments);
    QVERIFY(process.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // The event loop turns: a download would reach the server.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < AnswerLimitMs)
        QTest::qWait(20);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        QFAIL("the program did not end after its answer");
    }
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY2(process.exitCode() == 0, out + process.readAllStandardError());
    QVERIFY2(out.startsWith(answerStart), out);
    QVERIFY2(out.contains(answerSays), out);
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
             QStringList{Input});
    QCOMPARE(port.readAvailable(), QByteArray());
    QCOMPARE(server.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestProgramAnswers)
#include "tst_programanswers.moc"
