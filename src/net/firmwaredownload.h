// One asynchronous HTTP GET of the firmware file: follows redirects, collects the whole body and
// reports either the body or, for the log, why the download failed. Bounded in size, in time and in
// what it buffers, so a server that sends too much, too slowly or too fast cannot hold the program.
#pragma once

#include "net/download.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace vostrel {

class FirmwareDownload : public QObject
{
    Q_OBJECT
public:
    // See Download: the programs' view of this class, through the network module.
    static constexpr std::chrono::milliseconds DefaultStallTimeout = Download::DefaultStallTimeout;
    static constexpr std::chrono::milliseconds DefaultTimeLimit = Download::DefaultTimeLimit;

    // What Qt's network thread may hold of the body before this object has read it. Past it the
    // network thread stops reading from the socket until the body has been taken, so a server
    // that sends faster than the program reads fills the socket, not the program's memory.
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
    // Aborts a running download without emitting anything.
    ~FirmwareDownload() override;

    // Sends the GET. Each call is a fresh attempt with a fresh connection; a running attempt is
    // aborted first, silently. Exactly one of succeeded() or failed() follows, from the event loop,
    // unless abort() is called or the object is destroyed first.
    void start();
    // Stops a running download; neither succeeded() nor failed() is emitted for it.
    void abort();
    bool isRunning() const { return m_reply != nullptr || m_outcomePending; }

signals:
    // The complete body of a 2xx answer.
    void succeeded(const QByteArray &body);
    // The download did not deliver a complete 2xx body, sent more than the bound or took
    // longer than the time limit; `reason` is a line for the log.
    void failed(const QString &reason);
    // Bytes of the body received so far, and the announced total (-1 when unknown).
    void progress(qint64 received, qint64 total);

private:
    void onReadyRead();
    void onFinished();
    void onMetaData();
    void onStalled();
    void onTimeLimit();
    bool exceedsBound(qint64 bytes);
    void finish(bool ok, const QString &reasonOrEmpty);
    void dropReply();

    QUrl m_url;
    qint64 m_maxBodyBytes;
    std::chrono::milliseconds m_stallTimeout;
    std::chrono::milliseconds m_timeLimit;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer m_stallTimer;
    QTimer m_timeLimitTimer;
    QByteArray m_body;
    bool m_inReplySignal = false;
    bool m_outcomePending = false;
    quint64 m_attempt = 0;
};

} // namespace vostrel
