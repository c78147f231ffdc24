// A small HTTP/1.1 server on 127.0.0.1 for the download tests, the end-to-end tests and the demo:
// it serves fixed answers per path, including the broken ones a real web server can give, over
// plain HTTP or over TLS with a built-in certificate for 127.0.0.1.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <memory>

class QTcpSocket;

namespace vostrel {

class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { Http, Https };

    // Listens on 127.0.0.1 at a port the system picks. Throws std::runtime_error when it cannot.
    // Https serves with testCertificate(); a client has to trust it to connect.
    explicit LoopbackHttpServer(Scheme scheme = Scheme::Http, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const;
    // Why this system cannot serve https, or an empty text when it can. Under wine, Schannel has
    // no server side (the handshake never completes), and a Windows program there cannot start a
    // Linux one to serve it instead; on Windows itself and on Linux it can.
    static QString tlsServerUnavailable();
    // The self-signed certificate (IP address 127.0.0.1, valid 2000 to 2099) and its key.
    static QSslCertificate testCertificate();
    static QSslKey testKey();

    // http://127.0.0.1:<port><path>, or https://...
    QUrl url(const QString &path) const;

    // A complete answer: status line, Content-Type, Content-Length, the body.
    void serve(const QString &path, int status, const QByteArray &body,
               const QByteArray &contentType = "application/octet-stream");
    // A redirect (301, 302, 307, ...) to `location`, a path on this server or a full URL.
    void redirect(const QString &path, int status, const QString &location);
    // Announces `announcedLength` bytes, sends only `body`, then closes the connection.
    void truncate(const QString &path, const QByteArray &body, qint64 announcedLength);
    // Chunked transfer coding in chunks of `chunkSize` bytes; when `complete` is false the
    // connection closes after the last data chunk, without the terminating zero-size chunk.
    void serveChunked(const QString &path, const QByteArray &body, int chunkSize,
                      bool complete = true);
    // Accepts the request, sends `prefix` (nothing by default) and then nothing more, keeping the
    // connection open until the client gives up or the server is destroyed.
    void stall(const QString &path, const QByteArray &prefix = {});

    // Sends `response` as it stands (status line, headers and body, or anything else) and closes
    // the connection: answers of other HTTP versions, interim answers, odd statuses, bodies ended
    // by the close.
    void serveRaw(const QString &path, const QByteArray &response);
    // A 200 answer without a length whose body never ends: data as fast as the client takes it
    // (a wrong URL pointing at a huge file, a server gone wrong).
    void serveEndless(const QString &path);
    // Sends `prefix`, then `unit` again and again as fast as the client takes it, for ever: the
    // hostile servers (header lines without end, a chunk extension without end, interim answers
    // without end).
    void repeatForEver(const QString &path, const QByteArray &prefix, const QByteArray &unit);
    // A 200 answer without a length that sends one byte of body every `intervalMs`, for ever.
    void trickle(const QString &path, int intervalMs);

    // Requests received for `path`, or for all paths when `path` is empty.
    int requestCount(const QString &path = {}) const;
    // Connections accepted and not yet closed by either side.
    int openConnections() const { return m_open; }
    // The request line and headers of the most recent request, as received.
    QByteArray lastRequestHead() const { return m_lastHead; }

    // Paths without a route get 404 with a short HTML page.
    static constexpr int NotFoundStatus = 404;

signals:
    void requestReceived(const QString &path);
    // A connection ended; `bytesSent` is what the server had sent on it.
    void connectionClosed(qint64 bytesSent);

private:
    struct Route
    {
        enum class Feed { None, Endless, Trickle };

        Route() = default;
        Route(QByteArray response, bool closeAfter)
            : response(std::move(response)), closeAfter(closeAfter)
        {}

        QByteArray response; // bytes sent after the request head
        bool closeAfter = true;
        Feed feed = Feed::None; // sent after `response`, for ever
        int intervalMs = 0;     // Trickle: time between two bytes
        QByteArray unit;        // Endless: what is sent again and again
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    static QByteArray head(int status, const QList<QPair<QByteArray, QByteArray>> &headers);
    static void feedForEver(QTcpSocket *socket, const Route &route);

    Scheme m_scheme;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_counts;
    int m_total = 0;
    int m_open = 0;
    QByteArray m_lastHead;
};

} // namespace vostrel
