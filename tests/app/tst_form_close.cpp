// The real window offscreen, closed while each of its long-running parts runs (the download, the
// port scan, the bootloader wake-up, the transfer), again and again at different moments: no
// crash, no port left open, no file left in the working folder.
#include "app/unit_maj.h"
#include "profiletestcase.h"
#include "protocol/wire.h"
#include "sim/demofirmware.h"
#include "sim/devicesimulator.h"
#include "sim/loopbackhttpserver.h"
#include "sim/ptypair.h"
#include "testwindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace vostrel;

namespace {

enum class Phase { Download, Scan, WakeUp, Transfer };

const QString FirmwarePath = "/uploads/181025/vostrel.plv";
// Moments after the part began at which the window is closed.
const QList<int> CloseAfterMs = {0, 1, 5, 20, 60};
constexpr int PhaseTimeoutMs = 20000;
// Longer than a closed port may take to send what was written before it is released.
constexpr int ReleaseTimeoutMs = 5000;

// Descriptors of this process open on `path`.
int descriptorsOn(const QString &path)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    int count = 0;
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System)) {
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        char buffer[4096];
        const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
        if (n > 0 && QByteArray(buffer, int(n)) == target)
            ++count;
    }
    return count;
}

// The files in `folder` (none when it is not there).
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

Q_DECLARE_METATYPE(Phase)

class TestFormClose : public ProfileTestCase
{
    Q_OBJECT

private slots:
    void closeWhileRunning_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::newRow("download") << Phase::Download;
        QTest::newRow("scan") << Phase::Scan;
        QTest::newRow("wake-up") << Phase::WakeUp;
        QTest::newRow("transfer") << Phase::Transfer;
    }
    void closeWhileRunning()
    {
        QFETCH(Phase, phase);
        for (const int delayMs : CloseAfterMs) {
            closeOnce(phase, delayMs);
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    void closeOnce(Phase phase, int delayMs)
    {
        const QByteArray what =
            QByteArray("closed ") + QByteArray::number(delayMs) + " ms after the part began";
        const QString profile = m_profile->path();
        const QString upDate = profile + QStringLiteral("/VostrelData/UpDate");

        LoopbackHttpServer server;
        // The download runs for ever: a byte now and then.
        server.trickle(FirmwarePath, 2);
        DeviceSimOptions options;
        options.baud = 115200;
        if (phase == Phase::WakeUp)
            options.startAfterWakeups = DeviceSimOptions::Never;
        DeviceSimulator device(options);
        device.start();
        Pty quiet1, quiet2;
        const QStringList ports = phase == Phase::Scan
                                      ? QStringList{quiet1.slavePath(), quiet2.slavePath()}
                                      : QStringList{device.portPath()};
        QList<int> before;
        for (const QString &port : ports)
            before << descriptorsOn(port);

        FormSetup setup = TestWindow::quickSetup(profile);
        setup.firmwareUrl = server.url(FirmwarePath);
        // The scan alone looks for the device: the wizard's own connect never falls due.
        if (phase == Phase::Scan)
            setup.waits.beforeConnect = 1h;
        TestWindow w(setup);
        w.setPorts(ports);
        w.dialogs.yesNoAnswer = true; // "Close anyway?" during the transfer

        switch (phase) {
        case Phase::Download:
            w.click(QStringLiteral("Button_Ready"));
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(FirmwarePath) > 0, PhaseTimeoutMs);
            QVERIFY2(w.form->isDownloadRunning(), what);
            break;
        case Phase::Scan: {
            QVERIFY(w.loadFile(writeImage(profile, 4 * 128)));
            w.form->RadioButton_AutoConnectClick();
            QByteArray probed;
            QTRY_VERIFY_WITH_TIMEOUT((probed += quiet1.readAvailable()).contains(wire::Probe),
                                     PhaseTimeoutMs);
            break;
        }
        case Phase::WakeUp:
            QVERIFY(w.loadFile(writeImage(profile, 4 * 128)));
            QTRY_VERIFY_WITH_TIMEOUT(device.stats().wakeups > 0, PhaseTimeoutMs);
            break;
        case Phase::Transfer:
            QVERIFY(w.loadFile(writeImage(profile, 64 * 128)));
            QTRY_VERIFY_WITH_TIMEOUT(device.stats().blocks > 0, PhaseTimeoutMs);
            QVERIFY2(w.form->isTransferRunning(), what);
            break;
        }
        // The device's port is open now (the scan opens and closes its ports in turn).
        if (phase == Phase::WakeUp || phase == Phase::Transfer)
            QCOMPARE(descriptorsOn(ports[0]), before[0] + 1);
        if (delayMs > 0)
            QTest::qWait(delayMs);

        QVERIFY2(w.form->close(), what);
        QVERIFY2(w.form->isTerminationRequested(), what);
        QVERIFY2(!w.form->isPortOpen(), what);
        // The program ends: the window goes, and whatever it left running must not call back.
        w.form.reset();
        QTest::qWait(50);

        for (int k = 0; k < ports.size(); ++k)
            QTRY_VERIFY2_WITH_TIMEOUT(descriptorsOn(ports[k]) == before[k],
                                      what + " left " + ports[k].toLocal8Bit() + " open",
                                      ReleaseTimeoutMs);
        QVERIFY2(filesIn(upDate).isEmpty(), what + ": " + filesIn(upDate).join(' ').toLocal8Bit());
        QFile::remove(profile + QStringLiteral("/image.hex"));
    }

    // A plain HEX file of `size` bytes, outside the working folder.
    static QString writeImage(const QString &folder, int size)
    {
        const QString path = folder + QStringLiteral("/image.hex");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(DemoFirmware::makeHex(size, quint32(size))) < 0)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
};

QTEST_MAIN(TestFormClose)
#include "tst_form_close.moc"
