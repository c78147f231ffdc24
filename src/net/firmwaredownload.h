// One asynchronous HTTP GET of the firmware file, on a socket of its own (TLS for https): follows
// redirects, passes over interim answers, takes only a 200 or 203 answer's body, and reports either
// the body or, for the log, why the download failed. Bounded in what it buffers (the headers, a
// chunk's size line and the body each have their bound), in time and in the bytes it lets the
// socket hold, so a server that sends too much, too slowly or too fast cannot hold the program;
// and a failed or given-up download closes its connection at once, on the program's own thread,
// so nothing reads for it afterwards.
#pragma once

#include "net/download.h"
#include "net/httpresponseparser.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

namespace vostrel {

class FirmwareDownload : public QObject
{
    Q_OBJECT
public:
    // See Download: the programs' view of this class, through the network module.
    static constexpr std::chrono::milliseconds DefaultStallTimeout = Download::DefaultStallTimeout;
    static constexpr std::chrono::milliseconds DefaultTimeLimit = Download::DefaultTimeLimit;

    // What the socket may hold of the answer before this object has read it. Past it the socket
    // stops reading from the system until the bytes have been taken, so a server that sends
    // faster than the program reads fills the system's buffer, not the program's memory.
    static constexpr qint64 ReadBufferBytes = 64 * 1024;
    // Redirects followed before the download gives up: a server that redirects in a circle or
    // for ever.
    static constexpr int MaxRedirects = 10;

    // A body of more than `maxBodyBytes` fails the download: the largest file that can be what
    // the caller asks for.
    FirmwareDownload(const QUrl &url, qint64 maxBodyBytes,
                     std::chrono::milliseconds stallTimeout = DefaultStallTimeout,
                     std::chrono::milliseconds timeLimit = DefaultTimeLimit,
                     QObject *parent = nullptr);
    // Aborts a running download without emitting anything; its connection closes at once.
    ~FirmwareDownload() override;

    // Sends the GET. Each call is a fresh attempt with a fresh connection; a running attempt is
    // aborted first, silently. Exactly one of succeeded() or failed() follows, from the event loop,
    // unless abort() is called or the object is destroyed first.
    void start();
    // Stops a running download (its connection closes at once); neither succeeded() nor
    // failed() is emitted for it.
    void abort();
    bool isRunning() const { return m_socket != nullptr || m_outcomePending; }

signals:
    // The complete body of a 200 or 203 answer.
    void succeeded(const QByteArray &body);
    // The download did not deliver a complete 200 or 203 body, sent more than a bound or took
    // longer than the time limit; `reason` is a line for the log.
    void failed(const QString &reason);
    // Bytes of the body received so far, and the announced total (-1 when unknown).
    void progress(qint64 received, qint64 total);

private:
    void connectTo(const QUrl &url);
    void sendRequest();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onEnded();
    void onStalled();
    void onTimeLimit();
    // Acts on what the answer says so far.
    void advance();
    void headArrived();
    void redirect();
    // Taken by value: the reason may live in the answer, which goes here.
    void finish(bool ok, QString reasonOrEmpty);
    void dropSocket();

    QUrl m_url;
    qint64 m_maxBodyBytes;
    std::chrono::milliseconds m_stallTimeout;
    std::chrono::milliseconds m_timeLimit;
    // The address asked for now (the last redirect's target), and how many were followed.
    QUrl m_current;
    int m_redirects = 0;
    QAbstractSocket *m_socket = nullptr;
    std::optional<HttpResponseParser> m_answer;
    qint64 m_reported = -1;
    QTimer m_stallTimer;
    QTimer m_timeLimitTimer;
    bool m_outcomePending = false;
    quint64 m_attempt = 0;
};

} // namespace vostrel
