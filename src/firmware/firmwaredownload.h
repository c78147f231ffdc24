// One asynchronous HTTP GET of the firmware file: follows redirects, collects the whole body and
// reports either the body or, for the log, why the download failed.
#pragma once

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
    // A server that sends no byte for this long has stalled, and the download fails.
    static constexpr std::chrono::milliseconds DefaultStallTimeout{90000};

    explicit FirmwareDownload(const QUrl &url,
                              std::chrono::milliseconds stallTimeout = DefaultStallTimeout,
                              QObject *parent = nullptr);
    // Aborts a running download without emitting anything.
    ~FirmwareDownload() override;

    QUrl url() const { return m_url; }
    std::chrono::milliseconds stallTimeout() const { return m_stallTimeout; }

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
    // The download did not deliver a complete 2xx body; `reason` is a line for the log.
    void failed(const QString &reason);
    // Bytes of the body received so far, and the announced total (-1 when unknown).
    void progress(qint64 received, qint64 total);

private:
    void onReadyRead();
    void onFinished();
    void onStalled();
    void finish(bool ok, const QString &reasonOrEmpty);
    void dropReply();

    QUrl m_url;
    std::chrono::milliseconds m_stallTimeout;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer m_stallTimer;
    QByteArray m_body;
    bool m_inReplySignal = false;
    bool m_outcomePending = false;
    quint64 m_attempt = 0;
};

} // namespace vostrel
