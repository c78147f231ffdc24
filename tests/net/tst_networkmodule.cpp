// The network module as the programs load it: found at its place beside this program (tests run
// from the programs' folder of the build tree, laid out as an installation), downloading through
// it from a server on 127.0.0.1, and what a program gets when the module cannot be loaded.
#include "net/networkmodule.h"
#include "sim/loopbackhttpserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace vostrel;

namespace {

const QString FilePath = "/uploads/181025/vostrel.plv";
constexpr int WaitMs = 10000;

struct Outcome
{
    std::optional<QByteArray> body;
    std::optional<QString> reason;
    bool ended() const { return body || reason; }
};

// Handlers that record the outcome and destroy the download inside the handler, as the programs
// do when a download ends.
Download::Handlers recording(Outcome &outcome, std::unique_ptr<Download> &download)
{
    Download::Handlers handlers;
    handlers.succeeded = [&](const QByteArray &body) {
        download.reset();
        outcome.body = body;
    };
    handlers.failed = [&](const QString &reason) {
        download.reset();
        outcome.reason = reason;
    };
    return handlers;
}

} // namespace

class TestNetworkModule : public QObject
{
    Q_OBJECT
private slots:
    void downloadsThroughTheModuleBesideTheProgram()
    {
        QVERIFY2(QFile::exists(networkmodule::path()), qPrintable(networkmodule::path()));
        LoopbackHttpServer server;
        const QByteArray body(100000, 'x');
        server.serve(FilePath, 200, body);

        Outcome outcome;
        std::unique_ptr<Download> download;
        download = networkmodule::downloads().create({server.url(FilePath), body.size()},
                                                     recording(outcome, download));
        download->start();
        QVERIFY(download->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), WaitMs);
        QVERIFY2(!outcome.reason, qPrintable(outcome.reason.value_or(QString())));
        QCOMPARE(*outcome.body, body);
        QVERIFY(!download);
    }

    void aModuleThatCannotBeLoaded_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content"); // empty: no such file
        QTest::newRow("no such file") << "vostrel-network.so" << QByteArray();
        QTest::newRow("not a module") << "vostrel-network.so" << QByteArray("not a library\n");
    }
    void aModuleThatCannotBeLoaded()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(fileName);
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        QString error;
        QCOMPARE(networkmodule::load(path, &error), nullptr);
        QVERIFY(!error.isEmpty());

        // A download fails with the reason, from the event loop, not inside start().
        Outcome outcome;
        std::unique_ptr<Download> download;
        download = networkmodule::downloadsFrom(path).create({QUrl("http://127.0.0.1:9/f.plv"), 1},
                                                             recording(outcome, download));
        download->start();
        QVERIFY(!outcome.ended());
        QVERIFY(download->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), WaitMs);
        QVERIFY(!outcome.body);
        QVERIFY2(outcome.reason->startsWith(QStringLiteral("The network module %1 could not be "
                                                           "loaded: ")
                                                .arg(QDir::toNativeSeparators(path))),
                 qPrintable(*outcome.reason));
    }

    // A download dropped before its outcome reports nothing.
    void droppedDownloadStaysSilent()
    {
        LoopbackHttpServer server;
        server.serve(FilePath, 200, QByteArray(1000, 'y'));
        Outcome outcome;
        std::unique_ptr<Download> download;
        download = networkmodule::downloads().create({server.url(FilePath), 1000},
                                                     recording(outcome, download));
        download->start();
        download.reset();
        QTest::qWait(300);
        QVERIFY(!outcome.ended());
    }
};

QTEST_MAIN(TestNetworkModule)
#include "tst_networkmodule.moc"
