// The firmware download against a real HTTP server on 127.0.0.1 and a port nobody listens on.

#include "net/firmwaredownload.h"
#include "sim/loopbackhttpserver.h"

#include <QFile>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

#if defined(Q_OS_LINUX)
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#endif

using namespace std::chrono_literals;
using vostrel::FirmwareDownload;
using vostrel::LoopbackHttpServer;

namespace {

const QString FilePath = "/uploads/181025/vostrel.plv";
constexpr auto ShortStall = 500ms;
constexpr auto ShortTimeLimit = 1000ms;
constexpr int SignalWaitMs = 10000;
// A connection given up is closed at once; the server notices within a loopback round trip.
constexpr int ClosedWithinMs = 1000;
// The bound the updater gives: the largest firmware file.
constexpr qint64 MaxBody = 2 * 1024 * 1024;

QByteArray patternBody(int size)
{
    QByteArray body(size, Qt::Uninitialized);
    quint32 x = 2463534242u; // xorshift: every byte value, no repeating period a bug could hide in
    for (char &c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return body;
}

QUrl refusedUrl()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot bind a loopback port");
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/uploads/181025/vostrel.plv").arg(port));
}

// The memory the test process holds in RAM now.
qint64 residentBytes()
{
#if defined(Q_OS_LINUX)
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/statm");
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
#elif defined(Q_OS_WIN)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        qFatal("cannot read the process's memory counters");
    return qint64(counters.WorkingSetSize);
#else
#error "residentBytes() needs the platform's way to read the resident size"
#endif
}

// The loopback server on a thread of its own: it goes on sending while the program's thread is
// busy, as a real server does.
class ServerThread
{
public:
    explicit ServerThread(const std::function<void(LoopbackHttpServer &)> &routes)
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_server = new LoopbackHttpServer;
                routes(*m_server);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QUrl url(const QString &path) const { return m_server->url(path); }

private:
    QThread m_thread;
    QObject m_context;
    LoopbackHttpServer *m_server = nullptr;
};

struct Outcome
{
    int succeeded = 0;
    int failed = 0;
    QByteArray body;
    QString reason;
};

// Runs one download to its end and records what it emitted.
Outcome run(FirmwareDownload &download)
{
    QSignalSpy ok(&download, &FirmwareDownload::succeeded);
    QSignalSpy bad(&download, &FirmwareDownload::failed);
    download.start();
    if (!QTest::qWaitFor([&] { return ok.count() + bad.count() > 0; }, SignalWaitMs))
        return {};
    QTest::qWait(20); // a second outcome would be a fault; give it the chance to show
    Outcome out{int(ok.count()), int(bad.count()), {}, {}};
    if (!ok.isEmpty())
        out.body = ok.first().first().toByteArray();
    if (!bad.isEmpty())
        out.reason = bad.first().first().toString();
    return out;
}

} // namespace

class TestFirmwareDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void deliversBody_data();
    void deliversBody();
    void fails_data();
    void fails();
    void downloadAgainAfterFailure();
    void destroyedMidTransfer();
    void destroyedFromProgressSlot();
    void destroyedFromOutcomeSlot_data();
    void destroyedFromOutcomeSlot();
    void abortEmitsNothing();
    void floodWhileBusyStaysBounded();
    void redirectsForEver();
};

void TestFirmwareDownload::initTestCase()
{
    // Loopback traffic must not wander off to a proxy of the test machine.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // The https fixture's certificate is trusted the way a real server's would be: by the
    // default configuration, which the download leaves as it is.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(LoopbackHttpServer::testCertificate());
    QSslConfiguration::setDefaultConfiguration(config);
}

void TestFirmwareDownload::deliversBody_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("body");
    const QByteArray plv = "OnzX3qY1J9k=\r\nm2Q0bX6P\r\n";
    QTest::newRow("small") << "plain" << plv;
    QTest::newRow("100 KiB, every byte value") << "plain" << patternBody(100 * 1024);
    QTest::newRow("empty 200") << "plain" << QByteArray();
    QTest::newRow("chunked") << "chunked" << patternBody(10000);
    QTest::newRow("redirect 301") << "301" << plv;
    QTest::newRow("redirect 302") << "302" << plv;
    QTest::newRow("redirect 307, two hops") << "307x2" << plv;
    QTest::newRow("https") << "https" << patternBody(20000);
    QTest::newRow("redirect http to https") << "toHttps" << plv;
    QTest::newRow("as large as a firmware file can be") << "plain" << patternBody(int(MaxBody));
    // Interim answers are only words before the real one.
    QTest::newRow("after 100 Continue and 103 Early Hints") << "interim" << plv;
    QTest::newRow("203 Non-Authoritative Information") << "203" << plv;
    QTest::newRow("HTTP/1.0, the body ended by the close") << "http10" << patternBody(5000);
    QTest::newRow("chunked with extensions and trailers") << "chunkedExtras" << plv;
}

void TestFirmwareDownload::deliversBody()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, body);
    if (const QString no = LoopbackHttpServer::tlsServerUnavailable();
        !no.isEmpty() && (kind == "https" || kind == "toHttps"))
        QSKIP(qPrintable(no));
    LoopbackHttpServer server;
    LoopbackHttpServer secure(LoopbackHttpServer::Scheme::Https);
    const QString target = "/files/vostrel.plv";
    QUrl url = server.url(FilePath);
    if (kind == "plain") {
        server.serve(FilePath, 200, body);
    } else if (kind == "chunked") {
        server.serveChunked(FilePath, body, 777);
    } else if (kind == "307x2") {
        server.redirect(FilePath, 307, "/hop");
        server.redirect("/hop", 307, server.url(target).toString());
        server.serve(target, 200, body);
    } else if (kind == "https") {
        secure.serve(FilePath, 200, body);
        url = secure.url(FilePath);
    } else if (kind == "toHttps") {
        server.redirect(FilePath, 301, secure.url(target).toString());
        secure.serve(target, 200, body);
    } else if (kind == "interim") {
        server.serveRaw(FilePath,
                        "HTTP/1.1 100 Continue\r\n\r\n"
                        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
                        "HTTP/1.1 200 OK\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body);
    } else if (kind == "203") {
        server.serveRaw(FilePath, "HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: " +
                                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    } else if (kind == "http10") {
        server.serveRaw(FilePath, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body);
    } else if (kind == "chunkedExtras") {
        server.serveRaw(FilePath, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "a;name=value\r\n" +
                                      body.left(10) + "\r\n" +
                                      QByteArray::number(body.size() - 10, 16) + "\r\n" +
                                      body.mid(10) + "\r\n0\r\nX-Checksum: none\r\n\r\n");
    } else {
        server.redirect(FilePath, kind.toInt(), target);
        server.serve(target, 200, body);
    }

    FirmwareDownload download(url, MaxBody);
    const Outcome out = run(download);
    QVERIFY2(out.reason.isEmpty(), qPrintable(out.reason));
    QCOMPARE(out.failed, 0);
    QCOMPARE(out.succeeded, 1);
    QCOMPARE(out.body.size(), body.size());
    QVERIFY(out.body == body);
    QVERIFY(!download.isRunning());
    const LoopbackHttpServer &first = kind == "https" ? secure : server;
    QVERIFY(first.lastRequestHead().startsWith("GET /"));
    // One GET of the file. After a redirect the file's own address is the one to count: Qt may
    // send a redirected request a second time and drop that answer unread (seen under wine).
    const bool redirected = kind == "307x2" || kind == "toHttps" || kind == "301" || kind == "302";
    const LoopbackHttpServer &last = kind == "https" || kind == "toHttps" ? secure : server;
    QCOMPARE(last.requestCount(redirected ? target : FilePath), 1);
}

void TestFirmwareDownload::fails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reasonHas");
    const auto row = [](const char *name, const char *kind, const char *reasonHas) {
        QTest::newRow(name) << QString(kind) << QString(reasonHas);
    };
    row("404 with an HTML page", "404", "404");
    row("500", "500", "500");
    row("redirect to a missing file", "redirect404", "404");
    row("redirect from https down to http", "httpsToHttp", "");
    row("connection refused", "refused", "");
    row("body shorter than Content-Length", "truncated", "The connection closed before the end");
    row("chunked body without its last chunk", "chunkedCut",
        "The connection closed before the end");
    row("closed without an answer", "silentClose",
        "The server closed the connection without an answer");
    row("server says nothing", "stall", "No data");
    row("server stops mid-body", "stallMidBody", "No data");
    row("endless body", "endless", "more than 2097152 bytes");
    row("one byte more than a firmware file can be", "oneTooMany", "more than 2097152 bytes");
    row("announced length too large", "announcedTooLarge", "more than 2097152 bytes");
    row("server trickles bytes", "trickle", "took longer than 1 s");
    // Hostile servers: what they send is bounded, and the reason is what they did.
    row("header lines without end", "endlessHeaders",
        "The server's headers are too large (more than 65536 bytes)");
    row("one header line without end", "endlessHeaderLine", "The server's headers are too large");
    row("a status line without end", "endlessStatusLine", "The server's headers are too large");
    row("trailers without end", "endlessTrailers", "The server's headers are too large");
    row("interim answers without end", "endlessInterim", "The server's headers are too large");
    row("a chunk extension without end", "endlessChunkExtension",
        "The server's chunk header is too large (more than 4096 bytes)");
    row("redirect to endless headers", "redirectHostile", "The server's headers are too large");
    // A redirect's target answers for the download, also when it fails.
    row("redirect to a port nobody listens on", "redirectRefused", "Connection refused");
    row("redirect to a file", "redirectFile", "to an address that is not http or https");
    row("redirect without a Location", "redirectNowhere", "without saying where to");
    // Only 200 and 203 carry the file.
    row("206 Partial Content", "206", "HTTP status 206 Partial Content");
    row("204 No Content", "204", "HTTP status 204 No Content");
    row("201 Created", "201", "HTTP status 201 Created");
    row("a compressed body", "compressed", "compressed (gzip), which was not asked for");
    row("a transfer coding", "gzipChunked", "in a transfer coding that was not asked for");
    row("an answer that is not HTTP", "notHttp", "is not HTTP/1.1 (its status line)");
    row("switching protocols", "switching", "switched to another protocol");
}

void TestFirmwareDownload::fails()
{
    QFETCH(QString, kind);
    QFETCH(QString, reasonHas);
    if (const QString no = LoopbackHttpServer::tlsServerUnavailable();
        !no.isEmpty() && (kind == "httpsToHttp"))
        QSKIP(qPrintable(no));
    LoopbackHttpServer server;
    LoopbackHttpServer secure(LoopbackHttpServer::Scheme::Https);
    QUrl url = server.url(FilePath);
    const QByteArray html = "<html><body><h1>Not Found</h1></body></html>";
    if (kind == "404")
        server.serve(FilePath, 404, html, "text/html");
    else if (kind == "500")
        server.serve(FilePath, 500, html, "text/html");
    else if (kind == "redirect404")
        server.redirect(FilePath, 302, "/gone"); // no route: the server's 404 page
    else if (kind == "httpsToHttp") {
        secure.redirect(FilePath, 302, server.url(FilePath).toString());
        server.serve(FilePath, 200, "firmware");
        url = secure.url(FilePath);
    } else if (kind == "refused")
        url = refusedUrl();
    else if (kind == "truncated")
        server.truncate(FilePath, patternBody(5000), 8000);
    else if (kind == "chunkedCut")
        server.serveChunked(FilePath, patternBody(5000), 1000, false);
    else if (kind == "stall")
        server.stall(FilePath);
    else if (kind == "stallMidBody")
        server.stall(FilePath,
                     "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + patternBody(100));
    else if (kind == "endless")
        server.serveEndless(FilePath);
    else if (kind == "oneTooMany")
        server.serveChunked(FilePath, patternBody(int(MaxBody) + 1), 4096);
    else if (kind == "announcedTooLarge") // the connection stays open: only the length can tell
        server.stall(FilePath,
                     "HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\n" + patternBody(100));
    else if (kind == "trickle") // a byte every 50 ms never stalls
        server.trickle(FilePath, 50);
    else if (kind == "silentClose")
        server.serveRaw(FilePath, "");
    else if (kind == "endlessHeaders")
        server.repeatForEver(FilePath, "HTTP/1.1 200 OK\r\n", "X-Filler: aaaaaaaaaaaaaaaa\r\n");
    else if (kind == "endlessHeaderLine")
        server.repeatForEver(FilePath, "HTTP/1.1 200 OK\r\nX-Filler: ", "a");
    else if (kind == "endlessStatusLine")
        server.repeatForEver(FilePath, "HTTP/1.1 200 ", "O");
    else if (kind == "endlessTrailers")
        server.repeatForEver(
            FilePath, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndata\r\n0\r\n",
            "X-Trailer: aaaa\r\n");
    else if (kind == "endlessInterim")
        server.repeatForEver(FilePath, {}, "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n");
    else if (kind == "endlessChunkExtension")
        server.repeatForEver(FilePath,
                             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10;x=", "a");
    else if (kind == "redirectHostile") {
        server.redirect(FilePath, 302, "/hostile");
        server.repeatForEver("/hostile", "HTTP/1.1 200 OK\r\n", "X-Filler: aaaa\r\n");
    } else if (kind == "redirectRefused")
        server.redirect(FilePath, 302, refusedUrl().toString());
    else if (kind == "redirectFile")
        server.redirect(FilePath, 302, "file:///etc/passwd");
    else if (kind == "redirectNowhere")
        server.serveRaw(FilePath, "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
    else if (kind == "206")
        server.serveRaw(FilePath, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/8\r\n"
                                  "Content-Length: 4\r\n\r\ndata");
    else if (kind == "204")
        server.serveRaw(FilePath, "HTTP/1.1 204 No Content\r\n\r\n");
    else if (kind == "201")
        server.serveRaw(FilePath, "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndata");
    else if (kind == "compressed")
        server.serveRaw(FilePath, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                  "Content-Length: 4\r\n\r\ndata");
    else if (kind == "gzipChunked")
        server.serveRaw(FilePath, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                                  "4\r\ndata\r\n0\r\n\r\n");
    else if (kind == "notHttp")
        server.serveRaw(FilePath, "SSH-2.0-OpenSSH_9.2\r\n\r\n");
    else if (kind == "switching")
        server.serveRaw(FilePath, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n");

    // Only the stall rows get the short timeout, and only the trickle row the short time limit:
    // elsewhere a busy machine must not pass for a stalled or slow server.
    FirmwareDownload download(
        url, MaxBody, kind.startsWith("stall") ? ShortStall : FirmwareDownload::DefaultStallTimeout,
        kind == "trickle" ? ShortTimeLimit : FirmwareDownload::DefaultTimeLimit);
    const Outcome out = run(download);
    QCOMPARE(out.succeeded, 0);
    QCOMPARE(out.failed, 1);
    QVERIFY(!out.reason.isEmpty());
    QVERIFY2(out.reason.contains(reasonHas), qPrintable(out.reason));
    QVERIFY(!download.isRunning());
    // A failed download holds no connection: nothing reads from the server for it any more.
    QVERIFY2(
        QTest::qWaitFor([&] { return server.openConnections() + secure.openConnections() == 0; },
                        ClosedWithinMs),
        qPrintable(QString::number(server.openConnections())));
}

void TestFirmwareDownload::downloadAgainAfterFailure()
{
    LoopbackHttpServer server;
    const QByteArray body = patternBody(3000);
    server.serve(FilePath, 503, "<html>busy</html>", "text/html");
    FirmwareDownload download(server.url(FilePath), MaxBody);
    QCOMPARE(run(download).failed, 1);

    server.truncate(FilePath, body.left(100), body.size());
    QCOMPARE(run(download).failed, 1);

    server.serve(FilePath, 200, body);
    const Outcome out = run(download);
    QCOMPARE(out.succeeded, 1);
    QVERIFY(out.body == body);
    QCOMPARE(server.requestCount(FilePath), 3);
}

void TestFirmwareDownload::destroyedMidTransfer()
{
    LoopbackHttpServer server;
    server.stall(FilePath, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + patternBody(1000));
    int outcomes = 0;
    auto download = std::make_unique<FirmwareDownload>(server.url(FilePath), MaxBody);
    connect(download.get(), &FirmwareDownload::succeeded, this, [&] { ++outcomes; });
    connect(download.get(), &FirmwareDownload::failed, this, [&] { ++outcomes; });
    QSignalSpy progress(download.get(), &FirmwareDownload::progress);
    download->start();
    QVERIFY(progress.wait(SignalWaitMs));
    QVERIFY(download->isRunning());
    download.reset();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(outcomes, 0);
}

void TestFirmwareDownload::destroyedFromProgressSlot()
{
    LoopbackHttpServer server;
    server.stall(FilePath, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + patternBody(1000));
    QPointer<FirmwareDownload> download = new FirmwareDownload(server.url(FilePath), MaxBody);
    connect(download, &FirmwareDownload::progress, this, [&] { delete download.data(); });
    download->start();
    QVERIFY(QTest::qWaitFor([&] { return download.isNull(); }, SignalWaitMs));
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestFirmwareDownload::destroyedFromOutcomeSlot_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("succeeded") << 200;
    QTest::newRow("failed") << 404;
}

// The window lets go of the download as soon as it has its outcome.
void TestFirmwareDownload::destroyedFromOutcomeSlot()
{
    QFETCH(int, status);
    LoopbackHttpServer server;
    server.serve(FilePath, status, patternBody(2000));
    QPointer<FirmwareDownload> download = new FirmwareDownload(server.url(FilePath), MaxBody);
    int outcomes = 0;
    const auto drop = [&] {
        ++outcomes;
        delete download.data();
    };
    connect(download, &FirmwareDownload::succeeded, this, drop);
    connect(download, &FirmwareDownload::failed, this, drop);
    download->start();
    QVERIFY(QTest::qWaitFor([&] { return download.isNull(); }, SignalWaitMs));
    QTest::qWait(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(outcomes, 1);
}

void TestFirmwareDownload::abortEmitsNothing()
{
    LoopbackHttpServer server;
    server.serve(FilePath, 200, "data");
    FirmwareDownload download(server.url(FilePath), MaxBody);
    QSignalSpy ok(&download, &FirmwareDownload::succeeded);
    QSignalSpy bad(&download, &FirmwareDownload::failed);
    download.start();
    // Wait until the answer is in and its outcome queued, then abort before it is emitted.
    QVERIFY(QTest::qWaitFor([&] { return server.requestCount() == 1; }, SignalWaitMs));
    download.abort();
    QVERIFY(!download.isRunning());
    QTest::qWait(100);
    QCOMPARE(ok.count() + bad.count(), 0);
}

// A server that sends an endless body as fast as the loopback takes it, while the program is busy
// elsewhere for a while (a window that paints, a loader that runs): what Qt's network thread takes
// from the socket meanwhile stays within the read buffer, and the download still ends at its
// bound with its reason.
void TestFirmwareDownload::floodWhileBusyStaysBounded()
{
    constexpr int BusyMs = 1500;
    // Far above the read buffer and what the program itself allocates; far below what the
    // loopback delivers in the busy time (hundreds of megabytes without the read buffer limit).
    constexpr qint64 AllowedGrowth = 48 * 1024 * 1024;
    ServerThread server([](LoopbackHttpServer &s) { s.serveEndless(FilePath); });
    FirmwareDownload download(server.url(FilePath), MaxBody);
    qint64 before = 0;
    qint64 afterBusy = 0;
    connect(&download, &FirmwareDownload::progress, this, [&] {
        if (afterBusy != 0)
            return;
        before = residentBytes();
        QThread::msleep(BusyMs);
        afterBusy = residentBytes();
    });
    const Outcome out = run(download);
    QVERIFY(afterBusy != 0);
    const qint64 growth = afterBusy - before;
    qInfo("resident size grew by %lld KiB while busy", growth / 1024);
    QVERIFY2(growth < AllowedGrowth, qPrintable(QString::number(growth)));
    QCOMPARE(out.failed, 1);
    QVERIFY2(out.reason.contains("more than 2097152 bytes"), qPrintable(out.reason));
}

// A server that sends the download round in a circle, or on to a new place every time.
void TestFirmwareDownload::redirectsForEver()
{
    LoopbackHttpServer server;
    server.redirect(FilePath, 302, FilePath);
    FirmwareDownload circle(server.url(FilePath), MaxBody);
    Outcome out = run(circle);
    QCOMPARE(out.failed, 1);
    QVERIFY2(out.reason.contains("redirected the download more than 10 times"),
             qPrintable(out.reason));

    for (int hop = 0; hop < 100; ++hop)
        server.redirect(QString("/hop/%1").arg(hop), 301, QString("/hop/%1").arg(hop + 1));
    FirmwareDownload onwards(server.url("/hop/0"), MaxBody);
    out = run(onwards);
    QCOMPARE(out.failed, 1);
    QVERIFY2(out.reason.contains("redirected the download more than 10 times"),
             qPrintable(out.reason));
    QCOMPARE(server.requestCount(), 1 + 10 + 1 + 10);
}

QTEST_GUILESS_MAIN(TestFirmwareDownload)
#include "tst_firmwaredownload.moc"
