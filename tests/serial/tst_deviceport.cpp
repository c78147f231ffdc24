// What a port's name stands for on the system the test runs on (Linux, or Windows under wine):
// the name it is opened by, the name messages give it, the device file of the records, and which
// names are one device.
#include "serial/deviceport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using vostrel::DevicePort;

// Checks what DevicePort::resolve makes of a name, with one table of rows for Windows and one for
// other systems, chosen at compile time. The temporary and the working folder are known only at
// run time, so rows hold placeholders, and both test slots pass the names through named() before
// they resolve or compare them. Qt Test runs initTestCase first, which outside Windows makes the
// link that the LINK rows need. The temporary folder is the only state the slots share.
class TestDevicePort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void namesFollowTheSystemsRules_data();
    void namesFollowTheSystemsRules();
    void namesOfOneDevice_data();
    void namesOfOneDevice();

private:
    // Stands in for "LINK" (a link to /dev/null) and "MISSING" (a file that is not there).
    QString named(QString name) const;
    // A new folder for each run, so no file from elsewhere can already have the name ttyLINK or
    // ttyGONE; it is removed with the test object.
    QTemporaryDir m_dir;
};

// The name comes by value, so replace() edits a copy. The match is case-sensitive, and a name
// without a placeholder comes back unchanged. With /tmp/build as working folder, "HERE/ttyQ"
// becomes "/tmp/build/ttyQ".
QString TestDevicePort::named(QString name) const
{
    return name.replace(QLatin1String("LINK"), m_dir.filePath("ttyLINK"))
        .replace(QLatin1String("MISSING"), m_dir.filePath("ttyGONE"))
        .replace(QLatin1String("HERE"), QDir::currentPath());
}

void TestDevicePort::initTestCase()
{
#if !defined(Q_OS_WIN)
    // The first argument is the target, the second the link to make. If this check fails, Qt Test
    // runs none of the test slots, so the LINK rows cannot fail for want of the link.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), named("LINK")));
#endif
}

void TestDevicePort::namesFollowTheSystemsRules_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("name"); // in messages
    QTest::addColumn<QString>("file"); // in records
    QTest::addColumn<bool>("fileExists");
#if defined(Q_OS_WIN)
    // Escaped for C++, the opened name reads \\.\COM7. Windows needs this form for port numbers
    // above 9; here it is expected for 7 too, while messages keep the short name.
    QTest::newRow("com7") << "com7"
                          << "\\\\.\\COM7"
                          << "COM7"
                          << "COM7" << false;
    // Leading zeros drop out: 007 is port 7.
    QTest::newRow("COM007") << "COM007"
                            << "\\\\.\\COM7"
                            << "COM7"
                            << "COM7" << false;
    // A prefix that is already there is not added again, and messages leave it out.
    QTest::newRow("the device namespace's name") << "\\\\.\\COM12"
                                                 << "\\\\.\\COM12"
                                                 << "COM12"
                                                 << "COM12" << false;
    // 0 does not count as a port number, so the name stays as given, with no prefix.
    QTest::newRow("COM0") << "COM0"
                          << "COM0"
                          << "COM0"
                          << "COM0" << false;
    QTest::newRow("COMX") << "COMX"
                          << "COMX"
                          << "COMX"
                          << "COMX" << false;
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "" << false;
#else
    // Names of devices that no machine has: none exists, whatever runs beside the test.
    QTest::newRow("a name under /dev") << "ttyQ9"
                                       << "/dev/ttyQ9"
                                       << "/dev/ttyQ9"
                                       << "/dev/ttyQ9" << false;
    // A slash inside the name does not make it relative to the working folder; the rows below show
    // that a leading ./ or ../ does.
    QTest::newRow("a path under /dev from any folder") << "pts/Q9"
                                                       << "/dev/pts/Q9"
                                                       << "/dev/pts/Q9"
                                                       << "/dev/pts/Q9" << false;
    QTest::newRow("a path") << "/dev/null"
                            << "/dev/null"
                            << "/dev/null"
                            << "/dev/null" << true;
    // Only the records follow the link; opening and messages keep the name of the link itself.
    QTest::newRow("a link: records name its device file") << "LINK"
                                                          << "LINK"
                                                          << "LINK"
                                                          << "/dev/null" << true;
    QTest::newRow("a file of the working folder") << "./ttyQ"
                                                  << "HERE/ttyQ"
                                                  << "HERE/ttyQ"
                                                  << "HERE/ttyQ" << false;
    // cleanPath works on the text alone: /tmp/build/../ttyQ becomes /tmp/ttyQ, whether or not the
    // file exists.
    QTest::newRow("a file of the folder above")
        << "../ttyQ" << QDir::cleanPath(QDir::currentPath() + "/../ttyQ")
        << QDir::cleanPath(QDir::currentPath() + "/../ttyQ")
        << QDir::cleanPath(QDir::currentPath() + "/../ttyQ") << false;
    // With no file to follow, the records fall back to the path itself.
    QTest::newRow("a file that is not there") << "MISSING"
                                              << "MISSING"
                                              << "MISSING"
                                              << "MISSING" << false;
    // An empty name must stay empty and not turn into /dev or the working folder.
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "" << false;
#endif
}

void TestDevicePort::namesFollowTheSystemsRules()
{
    QFETCH(QString, given);
    QFETCH(QString, opened);
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(bool, fileExists);
    const DevicePort port = DevicePort::resolve(named(given));
    // given() keeps the name as it was passed in: "ttyQ9" here, though opened() is "/dev/ttyQ9".
    QCOMPARE(port.given(), named(given));
    QCOMPARE(port.opened(), named(opened));
    QCOMPARE(port.name(), named(name));
    QCOMPARE(port.file(), named(file));
    QCOMPARE(port.fileExists(), fileExists);
}

void TestDevicePort::namesOfOneDevice_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
#if defined(Q_OS_WIN)
    QTest::newRow("COM5, com5") << "COM5"
                                << "com5" << true;
    QTest::newRow("COM5, \\\\.\\COM5") << "COM5"
                                       << "\\\\.\\COM5" << true;
    // Prefix, lower case and leading zero all at once still come down to port 5.
    QTest::newRow("\\\\.\\com05, COM5") << "\\\\.\\com05"
                                        << "COM5" << true;
    // The whole number has to match; 15 merely ends in 5.
    QTest::newRow("COM5, COM15") << "COM5"
                                 << "COM15" << false;
#else
    QTest::newRow("a link and its device") << "LINK"
                                           << "/dev/null" << true;
    QTest::newRow("a name under /dev and its path") << "null"
                                                    << "/dev/null" << true;
    // Both exist and are character devices, so only their device numbers tell them apart.
    QTest::newRow("two devices") << "/dev/null"
                                 << "/dev/zero" << false;
    QTest::newRow("a device and a file that is not there") << "/dev/null"
                                                           << "MISSING" << false;
#endif
}

void TestDevicePort::namesOfOneDevice()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    const DevicePort one = DevicePort::resolve(named(first));
    const DevicePort other = DevicePort::resolve(named(second));
    QCOMPARE(one.sameDevice(other), same);
    // number() has to agree with sameDevice(). 0 is not accepted as a match: two ports that both
    // gave 0 would count as different here, so a row with same = true also requires a number other
    // than 0.
    QCOMPARE(one.number() != 0 && one.number() == other.number(), same);
}

QTEST_GUILESS_MAIN(TestDevicePort)
#include "tst_deviceport.moc"
