// vostrel-updater started with --help or --version answers on the terminal and ends, without
// opening its window.
#include "buildsettings.h"

#include <QProcess>
#include <QTest>

class TestUpdaterOptions : public QObject
{
    Q_OBJECT
private slots:
    void answersWithoutAWindow_data();
    void answersWithoutAWindow();
};

void TestUpdaterOptions::answersWithoutAWindow_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("--help") << "--help" << QByteArray("--version");
    QTest::newRow("-h") << "-h" << QByteArray("takes no options");
    QTest::newRow("--version") << "--version"
                               << QByteArray("vostrel-updater ") + vostrel::build::Version;
}

void TestUpdaterOptions::answersWithoutAWindow()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, answer);
    QProcess process;
    // A window that opened would wait for its user: the program would not end.
    process.start(QStringLiteral(VOSTREL_UPDATER_PATH), {option});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY2(out.contains(answer), out);
}

QTEST_GUILESS_MAIN(TestUpdaterOptions)
#include "tst_updateroptions.moc"
