#include "net/networkmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QPluginLoader>
#include <QTimer>

#include <utility>

namespace vostrel::networkmodule {

namespace {

constexpr char NoDownloadsReason[] = "it offers no downloads";

// A download that cannot be carried out: it fails from the event loop, like any download.
class UnavailableDownload final : public Download
{
public:
    UnavailableDownload(QString reason, Handlers handlers)
        : m_reason(std::move(reason)), m_handlers(std::move(handlers))
    {}

    void start() override
    {
        // Queued on an object of the download's own, so that it goes with the download.
        m_running = true;
        QTimer::singleShot(0, &m_context, [this] {
            m_running = false;
            // Copies: the download may be destroyed inside the handler.
            const auto failed = m_handlers.failed;
            const QString reason = m_reason;
            if (failed)
                failed(reason);
        });
    }
    bool isRunning() const override { return m_running; }

private:
    QString m_reason;
    Handlers m_handlers;
    QObject m_context;
    bool m_running = false;
};

class UnavailableFactory final : public DownloadFactory
{
public:
    std::unique_ptr<Download> create(const Download::Request &,
                                     Download::Handlers handlers) override
    {
        return std::make_unique<UnavailableDownload>(reason, std::move(handlers));
    }
    QString reason;
};

// Downloads that fail because the module at `path` could not be loaded, for `error`.
DownloadFactory &unavailableBecause(const QString &path, const QString &error)
{
    static UnavailableFactory factory;
    factory.reason =
        QString::fromLatin1(UnavailableReason).arg(QDir::toNativeSeparators(path), error);
    return factory;
}

} // namespace

QString path()
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QString::fromUtf8(VOSTREL_NETWORK_MODULE)));
}

DownloadFactory *load(const QString &path, QString *error)
{
    // The module stays loaded when the loader goes: its objects live as long as the program.
    QPluginLoader loader(path);
    QObject *module = loader.instance();
    if (!module) {
        *error = loader.errorString();
        return nullptr;
    }
    auto *factory = qobject_cast<DownloadFactory *>(module);
    if (!factory)
        *error = QString::fromLatin1(NoDownloadsReason);
    return factory;
}

DownloadFactory &downloadsFrom(const QString &path)
{
    QString error;
    if (DownloadFactory *factory = load(path, &error))
        return *factory;
    return unavailableBecause(path, error);
}

namespace {
// The module at path(), loaded by the first download that is made and kept: a program that never
// downloads never maps Qt Network.
class ModuleOnFirstUse final : public DownloadFactory
{
public:
    std::unique_ptr<Download> create(const Download::Request &request,
                                     Download::Handlers handlers) override
    {
        if (!m_loaded) {
            QString error;
            m_loaded = load(path(), &error);
            if (!m_loaded)
                return unavailableBecause(path(), error).create(request, std::move(handlers));
        }
        return m_loaded->create(request, std::move(handlers));
    }

private:
    DownloadFactory *m_loaded = nullptr;
};
} // namespace

DownloadFactory &downloads()
{
    static ModuleOnFirstUse module;
    return module;
}

} // namespace vostrel::networkmodule
