// Gets the firmware the device receives, for the window and for vostrel-flash alike: downloads the
// file through the downloads it is given or reads a local one (through the working folder where the
// window keeps its files), decrypts, checks and judges it as FirmwareCheck does, refuses what must
// never be sent, and reports the loader's log, the download's progress, warnings and the outcome
// through signals.
#pragma once

#include "acquisition/workingfolder.h"
#include "firmware/firmwarecheck.h"
#include "firmware/firmwareimage.h"
#include "firmware/plvcodec.h"
#include "net/download.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class FirmwareAcquisition : public QObject
{
    Q_OBJECT
public:
    enum class Origin { LocalFile, Download };
    enum class Failure {
        // The download brought no file: no connection, an HTTP error, too large, too slow.
        Download,
        // The file is no firmware that can be sent: a line failed the loader's checks, its
        // end-of-file record is missing, it holds no data record, it is refused as strictness
        // asks, or it is no regular file or larger than any firmware file.
        Unusable,
        // Anything else: a file that cannot be opened or read, a working file that cannot be
        // written or deleted, the cipher. The window shows these in its error report.
        Error,
    };

    struct Options
    {
        // Whether each line is decrypted before the loader checks it; asked again for every line,
        // as the window's "Encrypted" box is.
        std::function<bool()> encrypted = [] { return false; };
        // Wipe the cipher's key after a successful load, so that this run decrypts no second file.
        bool burnCipherAfterLoad = false;
        // Keep the downloaded file and the image for the hex view in the working folder under this
        // profile folder (see WorkingFolder), only as long as a load takes. Empty: everything stays
        // in memory and no folder is made.
        std::function<QString()> profileFolder;
        // A plain file that fails its first line and looks encrypted (a .plv under another name)
        // is told to be read with --encrypted: the command-line tools have that option.
        bool offerEncryptedOption = false;
        // Data under an extended address is refused (--strict) instead of warned about.
        bool strict = false;
        std::chrono::milliseconds stallTimeout = Download::DefaultStallTimeout;
        std::chrono::milliseconds timeLimit = Download::DefaultTimeLimit;
    };

    static constexpr char DownloadFileName[] = "vostrel.plv";
    static constexpr char ImageFileName[] = "data.bin";

    // Downloads are made by `downloads` (the programs hand in the network module's), which must
    // outlive this object.
    FirmwareAcquisition(DownloadFactory &downloads, Options options, QObject *parent = nullptr);
    ~FirmwareAcquisition() override;

    // Keys the cipher from the passphrase (not kept). Throws CipherError.
    void keyCipher(const QByteArray &passphrase);
    // Makes the working folder (with a profile folder only). Throws std::runtime_error with the
    // system's reason, as WorkingFolder::create() does.
    void createWorkingFolder();

    // Starts the download; a running one is dropped first, silently. `name` stands for the file in
    // the loader's log and in reasons when nothing is saved (default: the file name of the URL's
    // path); a saved file is named by its path.
    void download(const QUrl &url, const QString &name = {});
    // Loads a local file at once: loaded() or failed() is emitted before this returns. A running
    // download is dropped.
    void loadFile(const QString &path);
    // Drops a running download; nothing is emitted for it.
    void abort();
    bool isDownloading() const { return m_download && m_download->isRunning(); }

    // The image of the last successful load (FirmwareSize bytes of FirmwareBuffer).
    const FirmwareImage &image() const { return m_image; }
    // The SHA-256 (hexadecimal) of that load's file as it was read or downloaded, which is not
    // the image's: a person who pins a release by the file's is told so.
    const QString &fileSha256() const { return m_fileSha256; }

signals:
    // Bytes of the body received so far, and the announced total (-1 when unknown).
    void downloadProgress(qint64 received, qint64 total);
    // One line of the loader's log ("> Loading file :  ...").
    void logLine(const QString &text);
    // Something worth knowing about a file that loads (FirmwareCheck::warnings()), before
    // loaded().
    void warning(const QString &text);
    // The image was written to `path` for a view to load; the file is deleted right after.
    void imageFileWritten(const QString &path);
    // The image is built and may be sent; `fileName` is the file loaded (a downloaded file is
    // already deleted).
    void loaded(vostrel::FirmwareAcquisition::Origin origin, const QString &fileName);
    void failed(vostrel::FirmwareAcquisition::Origin origin,
                vostrel::FirmwareAcquisition::Failure failure, const QString &reason);

private:
    // What a load ended with: nothing (loaded), or a failure and its reason.
    struct LoadFailure
    {
        Failure failure;
        QString reason;
    };
    void downloadSucceeded(const QByteArray &body, const QString &name);
    void downloadFailed(const QString &reason);
    std::optional<LoadFailure> loadInto(const QByteArray &content, const QString &name,
                                        Origin origin);
    std::optional<LoadFailure> loadPath(const QString &path, Origin origin);
    void showImage();
    void dropDownload();

    DownloadFactory &m_downloads;
    Options m_options;
    PlvCodec m_codec;
    FirmwareImage m_image;
    QString m_fileSha256;
    std::optional<WorkingFolder> m_folder;
    std::unique_ptr<Download> m_download;
};

} // namespace vostrel
