// How the Windows serial layer reads an error of an open port, on COM5 under wine (run by
// qtest_on_com5.sh): Qt reports the failed completion of any of its requests, a wait or read that
// the system cancelled included, as a resource error, which must not pass for an unplugged
// adapter while the driver still answers; an adapter whose driver fails is gone.
#include "serial/serialplatform.h"

#include <QSerialPort>
#include <QTest>

#include <windows.h>

using namespace vostrel;

class TestSerialPlatformCom : public QObject
{
    Q_OBJECT

private slots:
    void resourceErrorIsALossOnlyWhenTheDriverFails()
    {
        QSerialPort port(QStringLiteral("COM5"));
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        QVERIFY(!serialplatform::hungUp(port));
        QVERIFY(!serialplatform::deviceLost(port, QSerialPort::ResourceError));
        QVERIFY(!serialplatform::deviceLost(port, QSerialPort::ReadError));

        // The adapter goes: every request on the handle Qt still holds fails from now on, as the
        // driver fails them after an unplug.
        QVERIFY(CloseHandle(reinterpret_cast<HANDLE>(port.handle())));
        QVERIFY(serialplatform::hungUp(port));
        QVERIFY(serialplatform::deviceLost(port, QSerialPort::ResourceError));
        QVERIFY(!serialplatform::deviceLost(port, QSerialPort::TimeoutError));
    }
};

QTEST_MAIN(TestSerialPlatformCom)
#include "tst_serialplatform_com.moc"
