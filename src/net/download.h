// A download of the firmware file as the programs see it: started, running, and ending in its
// body or in a reason for the log. The network module (Qt Network and its libraries) carries it
// out and is loaded only when a program first downloads (see networkmodule.h), so that the
// window starts without mapping the network libraries and vostrel-flash --file never loads them.
// Plain C++ on both sides of the module's boundary: the module's Qt classes stay inside it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <chrono>
#include <functional>
#include <memory>

namespace vostrel {

class Download
{
public:
    // A server that sends no byte for this long has stalled, and the download fails.
    static constexpr std::chrono::milliseconds DefaultStallTimeout{90000};
    // The whole download, however the server paces it. The largest file at 10 kB/s, a poor mobile
    // link, takes two and a half minutes.
    static constexpr std::chrono::milliseconds DefaultTimeLimit{300000};

    struct Request
    {
        QUrl url;
        // A body of more than this fails the download: the largest file that can be what the
        // caller asks for.
        qint64 maxBodyBytes = 0;
        std::chrono::milliseconds stallTimeout = DefaultStallTimeout;
        std::chrono::milliseconds timeLimit = DefaultTimeLimit;
    };

    // Called from the event loop; the download may be destroyed inside any of them.
    struct Handlers
    {
        // Bytes of the body received so far, and the announced total (-1 when unknown).
        std::function<void(qint64 received, qint64 total)> progress;
        // The complete body of a 200 or 203 answer (others carry no file: 206 is a part of
        // one, 204 nothing).
        std::function<void(const QByteArray &body)> succeeded;
        // No complete 200 or 203 body, more than a bound, longer than the time limit, or no
        // network module; `reason` is a line for the log.
        std::function<void(const QString &reason)> failed;
    };

    // Whether a download takes `url`: http and https only (a local file is read, not
    // downloaded), with a host to ask.
    static bool isDownloadable(const QUrl &url)
    {
        return url.isValid() && !url.host().isEmpty() &&
               (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    }

    // Stops a running download; no handler is called for it any more.
    virtual ~Download() = default;
    // Sends the GET. Exactly one of succeeded or failed follows, unless the download is destroyed
    // first.
    virtual void start() = 0;
    virtual bool isRunning() const = 0;
};

// What the network module offers: downloads.
class DownloadFactory
{
public:
    virtual ~DownloadFactory() = default;
    virtual std::unique_ptr<Download> create(const Download::Request &request,
                                             Download::Handlers handlers) = 0;
};

} // namespace vostrel

#define VOSTREL_DOWNLOAD_FACTORY_IID "com.palvo.VostrelUpdater.DownloadFactory/1"
Q_DECLARE_INTERFACE(vostrel::DownloadFactory, VOSTREL_DOWNLOAD_FACTORY_IID)
