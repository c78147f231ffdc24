// The network module: the programs' downloads carried out by FirmwareDownload, with Qt Network.
#include "net/download.h"
#include "net/firmwaredownload.h"

#include <QObject>

#include <utility>

namespace vostrel {

namespace {

class ModuleDownload final : public Download
{
public:
    ModuleDownload(const Request &request, Handlers handlers)
        : m_handlers(std::move(handlers)),
          m_download(new FirmwareDownload(request.url, request.maxBodyBytes, request.stallTimeout,
                                          request.timeLimit))
    {
        // Each handler is called through a copy of it: the download may be destroyed inside.
        QObject::connect(m_download, &FirmwareDownload::progress, m_download,
                         [this](qint64 received, qint64 total) {
                             if (const auto progress = m_handlers.progress)
                                 progress(received, total);
                         });
        QObject::connect(m_download, &FirmwareDownload::succeeded, m_download,
                         [this](const QByteArray &body) {
                             if (const auto succeeded = m_handlers.succeeded)
                                 succeeded(body);
                         });
        QObject::connect(m_download, &FirmwareDownload::failed, m_download,
                         [this](const QString &reason) {
                             if (const auto failed = m_handlers.failed)
                                 failed(reason);
                         });
    }

    ~ModuleDownload() override
    {
        m_download->disconnect();
        // Possibly inside the download's own signal: it goes from the event loop, and aborts a
        // running transfer silently then.
        m_download->deleteLater();
    }

    void start() override { m_download->start(); }
    bool isRunning() const override { return m_download->isRunning(); }

private:
    Handlers m_handlers;
    FirmwareDownload *m_download;
};

} // namespace

class NetworkModule : public QObject, public DownloadFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VOSTREL_DOWNLOAD_FACTORY_IID)
    Q_INTERFACES(vostrel::DownloadFactory)

public:
    std::unique_ptr<Download> create(const Download::Request &request,
                                     Download::Handlers handlers) override
    {
        return std::make_unique<ModuleDownload>(request, std::move(handlers));
    }
};

} // namespace vostrel

#include "networkplugin.moc"
