#include "acquisition/firmwareacquisition.h"

#include "firmware/firmwarefile.h"

#include <QBuffer>
#include <QFile>

#include <stdexcept>

namespace vostrel {

namespace {
// How a web page begins: its first bytes are looked at, past a byte order mark and white space.
constexpr qsizetype WebPageSniffBytes = 1024;
constexpr char Utf8Bom[] = "\xEF\xBB\xBF";
constexpr char HtmlDoctype[] = "<!doctype html";
constexpr char HtmlTag[] = "<html";

QString fileNameOf(const QUrl &url)
{
    const QString name = url.fileName();
    return name.isEmpty() ? url.toDisplayString() : name;
}
} // namespace

FirmwareAcquisition::FirmwareAcquisition(DownloadFactory &downloads, Options options,
                                         QObject *parent)
    : QObject(parent), m_downloads(downloads), m_options(std::move(options))
{
    if (m_options.profileFolder)
        m_folder.emplace(m_options.profileFolder);
}

FirmwareAcquisition::~FirmwareAcquisition() = default;

void FirmwareAcquisition::keyCipher(const QByteArray &passphrase)
{
    m_codec.key(passphrase);
}

void FirmwareAcquisition::createWorkingFolder()
{
    if (m_folder)
        m_folder->create();
}

void FirmwareAcquisition::dropDownload()
{
    // Safe inside the download's own handlers; nothing more is heard of it.
    m_download.reset();
}

void FirmwareAcquisition::abort()
{
    dropDownload();
}

void FirmwareAcquisition::download(const QUrl &url, const QString &name)
{
    // Every attempt starts from nothing: a fresh client, a fresh connection.
    dropDownload();
    const QString shownName = name.isEmpty() ? fileNameOf(url) : name;
    Download::Handlers handlers;
    handlers.progress = [this](qint64 received, qint64 total) {
        emit downloadProgress(received, total);
    };
    handlers.succeeded = [this, shownName](const QByteArray &body) {
        downloadSucceeded(body, shownName);
    };
    handlers.failed = [this](const QString &reason) { downloadFailed(reason); };
    m_download = m_downloads.create(
        {url, FirmwareFile::MaxFileBytes, m_options.stallTimeout, m_options.timeLimit},
        std::move(handlers));
    m_download->start();
}

void FirmwareAcquisition::downloadFailed(const QString &reason)
{
    dropDownload();
    emit failed(Origin::Download, Failure::Download, reason);
}

void FirmwareAcquisition::downloadSucceeded(const QByteArray &body, const QString &name)
{
    dropDownload();
    if (!m_folder) {
        const std::optional<LoadFailure> failure = loadInto(body, name, Origin::Download);
        if (failure)
            emit failed(Origin::Download, failure->failure, failure->reason);
        else
            emit loaded(Origin::Download, name);
        return;
    }

    // The window's way: the body is saved as a file in the working folder and loaded from there;
    // the file and the folders go again whether it loads or not.
    const QString path = m_folder->filePath(DownloadFileName);
    std::optional<LoadFailure> failure;
    try {
        WorkingFolder::writeWholeFile(path, body);
        failure = loadPath(path, Origin::Download);
        if (failure && failure->failure == Failure::Error)
            QFile::remove(path);
        else
            WorkingFolder::deleteFile(path);
    } catch (const std::exception &error) {
        emit failed(Origin::Download, Failure::Error, QString::fromUtf8(error.what()));
        return;
    }
    if (failure && failure->failure == Failure::Error) {
        emit failed(Origin::Download, failure->failure, failure->reason);
        return;
    }
    m_folder->remove();
    if (failure)
        emit failed(Origin::Download, failure->failure, failure->reason);
    else
        emit loaded(Origin::Download, path);
}

void FirmwareAcquisition::loadFile(const QString &path)
{
    dropDownload();
    const std::optional<LoadFailure> failure = loadPath(path, Origin::LocalFile);
    if (failure)
        emit failed(Origin::LocalFile, failure->failure, failure->reason);
    else
        emit loaded(Origin::LocalFile, path);
}

std::optional<FirmwareAcquisition::LoadFailure> FirmwareAcquisition::loadPath(const QString &path,
                                                                              Origin origin)
{
    // Reading comes first: a file that cannot be read leaves no line in the log.
    QByteArray content;
    try {
        content = FirmwareFile::readAll(path);
    } catch (const FirmwareFile::Unusable &refused) {
        return LoadFailure{Failure::Unusable, QString::fromUtf8(refused.what())};
    } catch (const std::exception &error) {
        return LoadFailure{Failure::Error, QString::fromUtf8(error.what())};
    }
    return loadInto(content, path, origin);
}

std::optional<FirmwareAcquisition::LoadFailure>
FirmwareAcquisition::loadInto(const QByteArray &content, const QString &name, Origin origin)
{
    // The loader begins every file from the keystream right after keying, so that a file can be
    // read again after a load that an error broke off.
    HexLoader loader = m_codec.loader(
        m_image, [this](const QString &text) { emit logLine(text); }, m_options.encrypted);

    QByteArray bytes = content;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        if (!loader.load(buffer, name)) {
            if (m_folder)
                WorkingFolder::deleteFile(m_folder->filePath(ImageFileName));
            return LoadFailure{Failure::Unusable, checksFailed(loader, content, name, origin)};
        }
        if (m_image.blockCount() == 0)
            return LoadFailure{Failure::Unusable, QString::fromLatin1(EmptyImageText).arg(name)};
        showImage();
    } catch (const std::exception &error) {
        return LoadFailure{Failure::Error, QString::fromUtf8(error.what())};
    }
    if (m_options.burnCipherAfterLoad)
        m_codec.burn();
    return std::nullopt;
}

QString FirmwareAcquisition::checksFailed(const HexLoader &loader, const QByteArray &content,
                                          const QString &name, Origin origin) const
{
    // A web server that answers with a page (a login, an error, a moved site) sends no firmware.
    if (origin == Origin::Download && looksLikeWebPage(content))
        return QString::fromLatin1(WebPageText).arg(name);
    QString reason = loader.failureReason(name);
    if (loader.failedLine() != 1)
        return reason;
    // A wrong passphrase turns the first line into noise, which fails there; an encrypted file
    // read as plain fails there too.
    if (m_options.encrypted())
        reason += QLatin1String(PlvCodec::WrongPassphraseHint);
    else if (PlvCodec::looksEncrypted(content))
        reason += m_options.looksEncryptedHint;
    return reason;
}

bool FirmwareAcquisition::looksLikeWebPage(const QByteArray &content)
{
    QByteArray start = content.left(WebPageSniffBytes).trimmed().toLower();
    if (start.startsWith(Utf8Bom))
        start = start.mid(qsizetype(qstrlen(Utf8Bom))).trimmed();
    return start.startsWith('<') && (start.startsWith(HtmlDoctype) || start.contains(HtmlTag));
}

void FirmwareAcquisition::showImage()
{
    // A view shows the image through a file in the working folder.
    if (!m_folder)
        return;
    const QString path = m_folder->filePath(ImageFileName);
    try {
        WorkingFolder::writeWholeFile(path, m_image.bytes());
        emit imageFileWritten(path);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    WorkingFolder::deleteFile(path);
}

} // namespace vostrel
