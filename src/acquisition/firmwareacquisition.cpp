/*
 * Brings a firmware file in from a download or a local path and turns it into the image held here,
 * reporting by signals. Both routes meet in loadInto(), which runs the check and hands back either
 * nothing or a failure with its reason. The callers emit the final loaded() or failed(), so
 * warnings and the image view come before the outcome. Whether a working folder exists decides the
 * route of a download: straight from memory, or saved, read back and deleted. The cipher must be
 * keyed before an encrypted file is loaded.
 */
#include "acquisition/firmwareacquisition.h"

#include "firmware/firmwarefile.h"

#include <QFile>

#include <stdexcept>

namespace vostrel {

namespace {
QString fileNameOf(const QUrl &url)
{
    // A URL whose path ends in a slash has no file name, so the whole URL is shown instead.
    const QString name = url.fileName();
    return name.isEmpty() ? url.toDisplayString() : name;
}
} // namespace

FirmwareAcquisition::FirmwareAcquisition(DownloadFactory &downloads, Options options,
                                         QObject *parent)
    : QObject(parent), m_downloads(downloads), m_options(std::move(options))
{
    // Without a profile folder m_folder stays empty, and each later test of it then skips the disk
    // work.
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
    // The object is stored before start(), so a handler that runs during start() already finds it
    // in m_download and can drop it.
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
    // The load's result decides how the saved file is deleted. After an Error the result of
    // QFile::remove is ignored, so the first reason is the one reported. Otherwise deleteFile()
    // may throw, and a load that succeeded is then reported as failed with Error.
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
    // An Error returns here, before the folders are removed; a loaded or an Unusable file goes on
    // to remove().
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
    // A download still running could otherwise finish later and load its file over this one.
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
    // The kind of exception picks the kind of failure: a refusal becomes Unusable, another
    // standard exception becomes Error.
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
    FirmwareCheck::Options checkOptions;
    checkOptions.encrypted = m_options.encrypted;
    checkOptions.fromServer = origin == Origin::Download;
    checkOptions.offerEncryptedOption = m_options.offerEncryptedOption;
    checkOptions.strict = m_options.strict;
    FirmwareCheck check(m_codec, m_image);
    try {
        const FirmwareCheck::Verdict verdict = check.load(
            content, name, checkOptions, [this](const QString &text) { emit logLine(text); });
        // This deletion is inside the try, so if it throws, the caller gets Error with the
        // deletion's reason instead of Unusable.
        if (verdict == FirmwareCheck::Verdict::FailedChecks && m_folder)
            WorkingFolder::deleteFile(m_folder->filePath(ImageFileName));
        if (verdict != FirmwareCheck::Verdict::Loaded)
            return LoadFailure{Failure::Unusable, check.reason()};
        showImage();
    } catch (const std::exception &error) {
        return LoadFailure{Failure::Error, QString::fromUtf8(error.what())};
    }
    // Set only once the check and the view's file have succeeded, so a failed load leaves the
    // previous hash in place.
    m_fileSha256 = FirmwareImage::sha256Of(content);
    // A failed load returns before this point and leaves the key usable for another attempt.
    if (m_options.burnCipherAfterLoad)
        m_codec.burn();
    for (const QString &text : check.warnings())
        emit warning(text);
    return std::nullopt;
}

void FirmwareAcquisition::showImage()
{
    // A view shows the image through a file in the working folder.
    if (!m_folder)
        return;
    const QString path = m_folder->filePath(ImageFileName);
    try {
        // A receiver has to read the file while the signal is being delivered; with a queued
        // connection it would already be deleted.
        WorkingFolder::writeWholeFile(path, m_image.bytes());
        emit imageFileWritten(path);
    } catch (...) {
        // Removal here does not throw, so the original exception is the one that reaches
        // loadInto() and becomes its Error.
        QFile::remove(path);
        throw;
    }
    WorkingFolder::deleteFile(path);
}

} // namespace vostrel
