// vostrel-updater started with --trace FILE, its one option, opens its window and writes the
// serial line's trace from its start: the program, its version and its command line first.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestUpdaterTrace : public QObject
{
    Q_OBJECT
private slots:
    void traceOptionWritesTheTrace();
};

void TestUpdaterTrace::traceOptionWritesTheTrace()
{
    QTemporaryDir home;
    const QString trace = home.filePath(QStringLiteral("trace.jsonl"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The window's settings go to a profile of the test's own.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VOSTREL_UPDATER_PATH), {QStringLiteral("--trace"), trace});
    QVERIFY(process.waitForStarted());
    QByteArray written;
    QElapsedTimer clock;
    clock.start();
    // The window waits for its user: the trace's first record is there while it does.
    while (!written.endsWith('\n') && clock.elapsed() < 20000 &&
           process.state() == QProcess::Running) {
        QTest::qWait(50);
        QFile file(trace);
        if (file.open(QIODevice::ReadOnly))
            written = file.readAll();
    }
    process.kill();
    process.waitForFinished();
    QVERIFY2(written.startsWith("{\"t\":") && written.contains("\"event\":\"start\"") &&
                 written.contains("\"program\":\"vostrel-updater\"") &&
                 written.contains("\"--trace\""),
             written);
}

QTEST_GUILESS_MAIN(TestUpdaterTrace)
#include "tst_updatertrace.moc"
