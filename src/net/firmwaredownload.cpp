#include "net/firmwaredownload.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <utility>

namespace vostrel {

namespace {

// Reasons for the log; %1 is filled in as noted.
const char *const StalledReason = "No data from the server for %1 s";          // seconds
const char *const HttpStatusReason = "Server answered with HTTP status %1 %2"; // code, phrase
const char *const NetworkReason = "Network error: %1";                         // Qt's text
// Qt's text for this one names the host; the host of the built-in address is never shown.
const char *const HostNotFoundText = "the server's host name could not be resolved";
const char *const TooLargeReason = "The server sends more than %1 bytes, more than any firmware "
                                   "file";                                // the bound
const char *const TimeLimitReason = "The download took longer than %1 s"; // seconds
const char *const TooManyRedirectsReason =
    "The server redirected the download more than %1 times without delivering the file"; // count

double seconds(std::chrono::milliseconds ms)
{
    return std::chrono::duration<double>(ms).count();
}

} // namespace

FirmwareDownload::FirmwareDownload(const QUrl &url, qint64 maxBodyBytes,
                                   std::chrono::milliseconds stallTimeout,
                                   std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent), m_url(url), m_maxBodyBytes(maxBodyBytes), m_stallTimeout(stallTimeout),
      m_timeLimit(timeLimit)
{
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(m_stallTimeout);
    connect(&m_stallTimer, &QTimer::timeout, this, &FirmwareDownload::onStalled);
    m_timeLimitTimer.setSingleShot(true);
    m_timeLimitTimer.setTimerType(Qt::PreciseTimer);
    m_timeLimitTimer.setInterval(m_timeLimit);
    connect(&m_timeLimitTimer, &QTimer::timeout, this, &FirmwareDownload::onTimeLimit);
}

FirmwareDownload::~FirmwareDownload()
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply = nullptr;
    }
    // Destroyed from a slot of progress(), i.e. inside the reply's own signal: the reply must
    // outlive that signal, so its manager goes later instead of with this object.
    if (m_inReplySignal && m_manager) {
        m_manager->setParent(nullptr);
        m_manager->deleteLater();
        m_manager = nullptr;
    }
}

void FirmwareDownload::start()
{
    abort();
    m_body.clear();
    // A fresh client for each attempt, so nothing of a failed exchange carries over.
    if (m_manager)
        m_manager->deleteLater();
    m_manager = new QNetworkAccessManager(this);

    QNetworkRequest request(m_url);
    // Redirects to http or https, but never from https down to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    m_reply = m_manager->get(request);
    // Set before the first byte arrives, so the network thread never buffers more than this.
    m_reply->setReadBufferSize(ReadBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &FirmwareDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &FirmwareDownload::onFinished);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &FirmwareDownload::onMetaData);
    // Any sign of life from the server (headers, a redirect, body bytes) restarts the stall clock.
    connect(m_reply, &QNetworkReply::metaDataChanged, &m_stallTimer, qOverload<>(&QTimer::start));
    connect(m_reply, &QNetworkReply::redirected, &m_stallTimer, qOverload<>(&QTimer::start));
    m_stallTimer.start();
    m_timeLimitTimer.start();
}

void FirmwareDownload::abort()
{
    ++m_attempt; // drops an outcome that is queued but not yet emitted
    m_outcomePending = false;
    m_stallTimer.stop();
    m_timeLimitTimer.stop();
    dropReply();
}

void FirmwareDownload::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    disconnect(reply, nullptr, this, nullptr);
    disconnect(reply, nullptr, &m_stallTimer, nullptr);
    reply->abort();
    reply->deleteLater();
}

bool FirmwareDownload::exceedsBound(qint64 bytes)
{
    if (bytes <= m_maxBodyBytes)
        return false;
    finish(false, QString::fromLatin1(TooLargeReason).arg(m_maxBodyBytes));
    return true;
}

void FirmwareDownload::onMetaData()
{
    // A length announced beyond the bound fails before a byte of the body is kept.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        exceedsBound(length.toLongLong());
}

void FirmwareDownload::onReadyRead()
{
    m_stallTimer.start();
    // The body is read as it comes, so it never waits in the reply's buffer beyond the bound.
    m_body += m_reply->readAll();
    if (exceedsBound(m_body.size()))
        return;
    const qint64 total = m_reply->header(QNetworkRequest::ContentLengthHeader).isValid()
                             ? m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                             : -1;
    m_inReplySignal = true;
    QPointer<FirmwareDownload> self(this);
    emit progress(m_body.size(), total);
    if (self)
        m_inReplySignal = false;
}

void FirmwareDownload::onStalled()
{
    if (!m_reply)
        return;
    finish(false, QString::fromLatin1(StalledReason).arg(seconds(m_stallTimeout)));
}

void FirmwareDownload::onTimeLimit()
{
    if (!m_reply)
        return;
    finish(false, QString::fromLatin1(TimeLimitReason).arg(seconds(m_timeLimit)));
}

void FirmwareDownload::onFinished()
{
    QNetworkReply *reply = m_reply;
    m_body += reply->readAll();
    if (exceedsBound(m_body.size()))
        return;
    // The last redirect's own status would otherwise stand as the reason.
    if (reply->error() == QNetworkReply::TooManyRedirectsError) {
        finish(false, QString::fromLatin1(TooManyRedirectsReason).arg(MaxRedirects));
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    const bool statusOk = status.isValid() && code >= 200 && code < 300;

    if (status.isValid() && !statusOk) {
        finish(false,
               QString::fromLatin1(HttpStatusReason)
                   .arg(code)
                   .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }
    // A body that breaks off before its Content-Length or its last chunk is a network error here.
    if (reply->error() != QNetworkReply::NoError) {
        finish(false, QString::fromLatin1(NetworkReason)
                          .arg(reply->error() == QNetworkReply::HostNotFoundError
                                   ? QString::fromLatin1(HostNotFoundText)
                                   : reply->errorString()));
        return;
    }
    finish(true, {});
}

void FirmwareDownload::finish(bool ok, const QString &reason)
{
    m_stallTimer.stop();
    m_timeLimitTimer.stop();
    dropReply();
    m_outcomePending = true;
    // The outcome leaves from the event loop, not from inside the network reply's signal, so a
    // receiver may delete this object or start it again right away.
    const quint64 attempt = m_attempt;
    QByteArray body = ok ? std::exchange(m_body, {}) : QByteArray();
    m_body.clear();
    QTimer::singleShot(0, this, [this, attempt, ok, reason, body = std::move(body)] {
        if (attempt != m_attempt)
            return;
        m_outcomePending = false;
        if (ok)
            emit succeeded(body);
        else
            emit failed(reason);
    });
}

} // namespace vostrel
