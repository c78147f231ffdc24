#include "net/firmwaredownload.h"

#include "text/showntext.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#include <utility>

namespace vostrel {

namespace {

// Reasons for the log; %1 and %2 are filled in as noted.
const char *const StalledReason = "No data from the server for %1 s";          // seconds
const char *const HttpStatusReason = "Server answered with HTTP status %1 %2"; // code, phrase
const char *const NetworkReason = "Network error: %1";                         // Qt's text
// Qt's text for this one names the host; the host of the built-in address is never shown.
const char *const HostNotFoundText = "the server's host name could not be resolved";
const char *const TimeLimitReason = "The download took longer than %1 s"; // seconds
const char *const TooManyRedirectsReason =
    "The server redirected the download more than %1 times without delivering the file"; // count
const char *const NoLocationReason =
    "The server redirected the download (HTTP status %1 %2) without saying where to";
const char *const UnsupportedRedirectReason =
    "The server redirected the download to an address that is not http or https";
const char *const InsecureRedirectReason =
    "The server redirected the download from https to plain http, which is not followed";
const char *const NotDownloadableReason = "The download's address is not http or https";
const char *const CompressedReason =
    "The server sent the file compressed (%1), which was not asked for"; // the coding

// The request: a plain GET, one per connection. The file is asked for as it is (no content
// coding), so that what arrives is what the loader reads.
constexpr char RequestFormat[] = "GET %1 HTTP/1.1\r\n"
                                 "Host: %2\r\n"
                                 "User-Agent: vostrel-updater\r\n"
                                 "Accept-Encoding: identity\r\n"
                                 "Connection: close\r\n"
                                 "\r\n";
constexpr char IdentityCoding[] = "identity";
constexpr quint16 HttpPort = 80;
constexpr quint16 HttpsPort = 443;
constexpr char Https[] = "https";
constexpr char Http[] = "http";

// Only these answers carry the file; 206 would be a part of it, 204 nothing.
bool isFirmwareBody(int status)
{
    return status == 200 || status == 203;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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
    dropSocket();
}

void FirmwareDownload::start()
{
    abort();
    m_redirects = 0;
    m_timeLimitTimer.start();
    if (!Download::isDownloadable(m_url)) {
        finish(false, QLatin1String(NotDownloadableReason));
        return;
    }
    connectTo(m_url);
}

void FirmwareDownload::abort()
{
    ++m_attempt; // drops an outcome that is queued but not yet emitted
    m_outcomePending = false;
    m_stallTimer.stop();
    m_timeLimitTimer.stop();
    dropSocket();
    m_answer.reset();
}

void FirmwareDownload::dropSocket()
{
    if (!m_socket)
        return;
    QAbstractSocket *socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    // The connection closes now: nothing reads from the server for a download that is over.
    socket->abort();
    // Perhaps inside the socket's own signal: it goes from the event loop, not with this object.
    socket->setParent(nullptr);
    socket->deleteLater();
}

void FirmwareDownload::connectTo(const QUrl &url)
{
    // Each address (the first, every redirect's target) on a connection of its own.
    m_current = url;
    m_answer.emplace(m_maxBodyBytes);
    m_reported = -1;
    const bool secure = url.scheme() == QLatin1String(Https);
    QAbstractSocket *socket = nullptr;
    if (secure) {
        auto *ssl = new QSslSocket(this);
        connect(ssl, &QSslSocket::encrypted, this, &FirmwareDownload::sendRequest);
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QAbstractSocket::connected, this, &FirmwareDownload::sendRequest);
    }
    m_socket = socket;
    // Set before the first byte arrives, so the socket never buffers more than this.
    socket->setReadBufferSize(ReadBufferBytes);
    connect(socket, &QAbstractSocket::readyRead, this, &FirmwareDownload::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &FirmwareDownload::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, &FirmwareDownload::onEnded);
    const quint16 port = quint16(url.port(secure ? HttpsPort : HttpPort));
    if (secure)
        static_cast<QSslSocket *>(socket)->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
    m_stallTimer.start();
}

void FirmwareDownload::sendRequest()
{
    m_stallTimer.start();
    QString target = m_current.path(QUrl::FullyEncoded);
    if (target.isEmpty())
        target = QStringLiteral("/");
    if (m_current.hasQuery())
        target += u'?' + m_current.query(QUrl::FullyEncoded);
    QString host = m_current.host(QUrl::FullyEncoded);
    if (host.contains(u':'))
        host = u'[' + host + u']';
    if (m_current.port() != -1)
        host += u':' + QString::number(m_current.port());
    m_socket->write(QString::fromLatin1(RequestFormat).arg(target, host).toLatin1());
}

void FirmwareDownload::onReadyRead()
{
    // Any byte from the server, headers as much as body, is a sign of life.
    m_stallTimer.start();
    m_answer->feed(m_socket->readAll());
    advance();
}

void FirmwareDownload::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_socket)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onEnded();
        return;
    }
    finish(false, QString::fromLatin1(NetworkReason)
                      .arg(error == QAbstractSocket::HostNotFoundError
                               ? QString::fromLatin1(HostNotFoundText)
                               : m_socket->errorString()));
}

void FirmwareDownload::onEnded()
{
    if (!m_socket)
        return;
    m_answer->feed(m_socket->readAll());
    m_answer->end();
    advance();
}

void FirmwareDownload::advance()
{
    if (m_answer->state() == HttpResponseParser::State::HeadDone) {
        headArrived();
        // Given up, or on its way to a redirect's target.
        if (!m_socket || m_answer->state() == HttpResponseParser::State::Head)
            return;
    }
    switch (m_answer->state()) {
    case HttpResponseParser::State::Failed:
        finish(false, m_answer->failure());
        return;
    case HttpResponseParser::State::Body:
    case HttpResponseParser::State::Done:
        break;
    case HttpResponseParser::State::Head:
    case HttpResponseParser::State::HeadDone:
        return;
    }
    if (m_answer->body().size() != m_reported) {
        m_reported = m_answer->body().size();
        // A receiver may delete this object, or start it again.
        QPointer<FirmwareDownload> self(this);
        const quint64 attempt = m_attempt;
        emit progress(m_reported, m_answer->announcedLength());
        if (!self || attempt != m_attempt)
            return;
    }
    if (m_answer->state() == HttpResponseParser::State::Done)
        finish(true, {});
}

void FirmwareDownload::headArrived()
{
    const int status = m_answer->status();
    if (isRedirect(status)) {
        redirect();
        return;
    }
    if (!isFirmwareBody(status)) {
        finish(false, QString::fromLatin1(HttpStatusReason)
                          .arg(status)
                          .arg(shownText(QString::fromLatin1(m_answer->reasonPhrase()))));
        return;
    }
    const QByteArray coding = m_answer->field("content-encoding");
    if (!coding.isNull() && coding.trimmed().toLower() != IdentityCoding) {
        finish(false,
               QString::fromLatin1(CompressedReason).arg(shownText(QString::fromLatin1(coding))));
        return;
    }
    m_answer->readBody();
}

void FirmwareDownload::redirect()
{
    const QByteArray location = m_answer->field("location").trimmed();
    if (location.isEmpty()) {
        finish(false, QString::fromLatin1(NoLocationReason)
                          .arg(m_answer->status())
                          .arg(shownText(QString::fromLatin1(m_answer->reasonPhrase()))));
        return;
    }
    const QUrl target = m_current.resolved(QUrl(QString::fromUtf8(location)));
    if (!Download::isDownloadable(target)) {
        finish(false, QLatin1String(UnsupportedRedirectReason));
        return;
    }
    // Never from https down to plain http.
    if (m_current.scheme() == QLatin1String(Https) && target.scheme() == QLatin1String(Http)) {
        finish(false, QLatin1String(InsecureRedirectReason));
        return;
    }
    if (m_redirects == MaxRedirects) {
        finish(false, QString::fromLatin1(TooManyRedirectsReason).arg(MaxRedirects));
        return;
    }
    ++m_redirects;
    dropSocket();
    // The target's own answer, or its own failure, is the download's.
    connectTo(target);
}

void FirmwareDownload::onStalled()
{
    if (!m_socket)
        return;
    finish(false, QString::fromLatin1(StalledReason).arg(seconds(m_stallTimeout)));
}

void FirmwareDownload::onTimeLimit()
{
    if (!m_socket)
        return;
    finish(false, QString::fromLatin1(TimeLimitReason).arg(seconds(m_timeLimit)));
}

void FirmwareDownload::finish(bool ok, QString reason)
{
    m_stallTimer.stop();
    m_timeLimitTimer.stop();
    dropSocket();
    m_outcomePending = true;
    QByteArray body = ok && m_answer ? m_answer->takeBody() : QByteArray();
    m_answer.reset();
    // The outcome leaves from the event loop, not from inside the socket's signal, so a
    // receiver may delete this object or start it again right away.
    const quint64 attempt = m_attempt;
    QTimer::singleShot(0, this,
                       [this, attempt, ok, reason = std::move(reason), body = std::move(body)] {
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
