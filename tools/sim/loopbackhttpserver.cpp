#include "sim/loopbackhttpserver.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace vostrel {

namespace {

constexpr qsizetype MaxHeadSize = 64 * 1024;
constexpr qsizetype EndlessChunk = 64 * 1024; // refilled whenever less than this waits to go
constexpr int EndlessRetryMs = 100;
// The bytes a connection has sent, kept on its socket.
constexpr char SentProperty[] = "sent";

// For tests only: a throw-away identity for 127.0.0.1, never used outside the loopback fixture.
const char TestCertificatePem[] = R"(-----BEGIN CERTIFICATE-----
MIIBWzCCAQKgAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w
LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjA5OTEyMzEwMDAwMDBaMBQxEjAQBgNVBAMM
CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABOMk6JNKOSbkRKbi
EbLgR0L7OBO+bPQNVGyxXb9AbmS/AJBJUD+mxJ8awFraA0udTVAqAmRTMsr4hSP6
USrv+XqjQzBBMA8GA1UdEwEB/wQFMAMBAf8wDwYDVR0RBAgwBocEfwAAATAdBgNV
HQ4EFgQUKJhvthrJh2x656t+QWTTwbSuS5AwCgYIKoZIzj0EAwIDRwAwRAIgUPho
t2hZ7xY2oO3mCxzkh7nCaO0xkV+TmdPlQWKPSr0CIHXO9EdbdnYSJwfrkw9e+yC5
AtpZ6KsJVsQmwFtELvVh
-----END CERTIFICATE-----
)";
const char TestKeyPem[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgi2qE8VmnjkXQETPB
+/ME2/WJ8JmVttmERpgb+GsOzDihRANCAATjJOiTSjkm5ESm4hGy4EdC+zgTvmz0
DVRssV2/QG5kvwCQSVA/psSfGsBa2gNLnU1QKgJkUzLK+IUj+lEq7/l6
-----END PRIVATE KEY-----
)";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

QSslCertificate LoopbackHttpServer::testCertificate()
{
    return QSslCertificate(QByteArray(TestCertificatePem), QSsl::Pem);
}

QSslKey LoopbackHttpServer::testKey()
{
    return QSslKey(QByteArray(TestKeyPem), QSsl::Ec, QSsl::Pem);
}

QString LoopbackHttpServer::tlsServerUnavailable()
{
#ifdef Q_OS_WIN
    // Wine's ntdll exports its version; Windows' does not.
    if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        ntdll && GetProcAddress(ntdll, "wine_get_version"))
        return QStringLiteral("wine's Schannel cannot serve TLS");
#endif
    return {};
}

LoopbackHttpServer::LoopbackHttpServer(Scheme scheme, QObject *parent)
    : QObject(parent), m_scheme(scheme)
{
    if (scheme == Scheme::Https) {
        auto ssl = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(testCertificate());
        config.setPrivateKey(testKey());
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->setSslConfiguration(config);
        m_server = std::move(ssl);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("Cannot listen on 127.0.0.1: " +
                                 m_server->errorString().toStdString());
    // Emitted when a connection is ready for use: for TLS, after the handshake.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this,
            &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Open sockets are children of the server object and go with it; abort them first so a
    // stalled client sees the connection drop rather than a half-destroyed socket.
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
}

quint16 LoopbackHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    QUrl u;
    u.setScheme(m_scheme == Scheme::Https ? "https" : "http");
    u.setHost("127.0.0.1");
    u.setPort(port());
    u.setPath(path);
    return u;
}

QByteArray LoopbackHttpServer::head(int status, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

void LoopbackHttpServer::serve(const QString &path, int status, const QByteArray &body,
                               const QByteArray &contentType)
{
    m_routes[path] = {head(status, {{"Content-Type", contentType},
                                    {"Content-Length", QByteArray::number(body.size())}}) +
                          body,
                      true};
}

void LoopbackHttpServer::redirect(const QString &path, int status, const QString &location)
{
    const QByteArray body = "<html><body>Moved</body></html>";
    m_routes[path] = {head(status, {{"Location", location.toUtf8()},
                                    {"Content-Type", "text/html"},
                                    {"Content-Length", QByteArray::number(body.size())}}) +
                          body,
                      true};
}

void LoopbackHttpServer::truncate(const QString &path, const QByteArray &body,
                                  qint64 announcedLength)
{
    m_routes[path] = {head(200, {{"Content-Type", "application/octet-stream"},
                                 {"Content-Length", QByteArray::number(announcedLength)}}) +
                          body,
                      true};
}

void LoopbackHttpServer::serveChunked(const QString &path, const QByteArray &body, int chunkSize,
                                      bool complete)
{
    QByteArray out =
        head(200, {{"Content-Type", "application/octet-stream"}, {"Transfer-Encoding", "chunked"}});
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        const QByteArray chunk = body.mid(at, chunkSize);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    if (complete)
        out += "0\r\n\r\n";
    m_routes[path] = {out, true};
}

void LoopbackHttpServer::stall(const QString &path, const QByteArray &prefix)
{
    m_routes[path] = {prefix, false};
}

void LoopbackHttpServer::serveRaw(const QString &path, const QByteArray &response)
{
    m_routes[path] = {response, true};
}

void LoopbackHttpServer::serveEndless(const QString &path)
{
    repeatForEver(path, head(200, {{"Content-Type", "application/octet-stream"}}), "x");
}

void LoopbackHttpServer::repeatForEver(const QString &path, const QByteArray &prefix,
                                       const QByteArray &unit)
{
    Route route{prefix, false};
    route.feed = Route::Feed::Endless;
    route.unit = unit;
    m_routes[path] = route;
}

void LoopbackHttpServer::trickle(const QString &path, int intervalMs)
{
    Route route{head(200, {{"Content-Type", "application/octet-stream"}}), false};
    route.feed = Route::Feed::Trickle;
    route.intervalMs = intervalMs;
    m_routes[path] = route;
}

void LoopbackHttpServer::feedForEver(QTcpSocket *socket, const Route &route)
{
    if (route.feed == Route::Feed::Endless) {
        QByteArray chunk;
        while (chunk.size() < EndlessChunk)
            chunk += route.unit;
        const auto refill = [socket, chunk] {
            if (socket->bytesToWrite() < chunk.size())
                socket->write(chunk);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        refill();
        // A client that went away is noticed by a write that fails; where the system does not
        // say so while the buffer is full (wine), the server tries again now and then.
        auto *retry = new QTimer(socket);
        connect(retry, &QTimer::timeout, socket, [socket] { socket->flush(); });
        retry->start(EndlessRetryMs);
    } else if (route.feed == Route::Feed::Trickle) {
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(route.intervalMs);
    }
}

int LoopbackHttpServer::requestCount(const QString &path) const
{
    return path.isEmpty() ? m_total : m_counts.value(path);
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_open;
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket](qint64 n) {
            socket->setProperty(SentProperty, socket->property(SentProperty).toLongLong() + n);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --m_open;
            socket->deleteLater();
            emit connectionClosed(socket->property(SentProperty).toLongLong());
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket *socket)
{
    // A request may arrive in several reads: the head is collected in a socket property until
    // its blank line is there. One request per connection; later bytes are ignored.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > MaxHeadSize)
            socket->abort();
        else
            socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("answered", true);
    socket->setProperty("buffer", QVariant());

    const QByteArray requestHead = buffer.left(end + 4);
    const QList<QByteArray> requestLine = requestHead.left(requestHead.indexOf("\r\n")).split(' ');
    QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);

    m_lastHead = requestHead;
    ++m_total;
    ++m_counts[path];

    const auto route = m_routes.constFind(path);
    if (route == m_routes.constEnd()) {
        const QByteArray page = "<html><head><title>404 Not Found</title></head>"
                                "<body><h1>Not Found</h1></body></html>";
        socket->write(head(NotFoundStatus, {{"Content-Type", "text/html"},
                                            {"Content-Length", QByteArray::number(page.size())}}) +
                      page);
        socket->disconnectFromHost();
    } else {
        if (!route->response.isEmpty())
            socket->write(route->response);
        feedForEver(socket, *route);
        if (route->closeAfter)
            socket->disconnectFromHost(); // waits until the bytes are written
    }
    emit requestReceived(path);
}

} // namespace vostrel
