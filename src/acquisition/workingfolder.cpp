#include "acquisition/workingfolder.h"

#include "files/outputfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vostrel {

namespace {

// The folder in the system's own spelling (on Windows, C:\Users\Name\ even when it was given
// as C:/Users/Name), so that every path built on it, shown to the user or written in the log, has
// one kind of separator.
QString withTrailingSeparator(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.isEmpty() || native.endsWith(QDir::separator()))
        return native;
    return native + QDir::separator();
}

// Creates one folder; the error carries the operating system's reason.
void createFolder(const QString &path)
{
#ifdef Q_OS_WIN
    const std::filesystem::path native(path.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
#endif
    std::error_code error;
    const bool created = std::filesystem::create_directory(native, error);
    if (!error && !created && !QFileInfo(path).isDir())
        error = std::make_error_code(std::errc::file_exists);
    if (error)
        throw std::runtime_error(QString::fromLatin1(WorkingFolder::FolderErrorText)
                                     .arg(path, QString::fromLocal8Bit(error.message()))
                                     .toStdString());
}

[[noreturn]] void throwFileError(const char *format, const QString &path, const QString &reason)
{
    throw std::runtime_error(QString::fromLatin1(format).arg(path, reason).toStdString());
}

} // namespace

WorkingFolder::WorkingFolder(std::function<QString()> profileFolder)
    : m_profileFolder(std::move(profileFolder))
{}

QString WorkingFolder::UserProfileFolder() const
{
    return withTrailingSeparator(m_profileFolder ? m_profileFolder() : QString());
}

void WorkingFolder::create()
{
    // The profile folder is looked up anew for each level.
    const QString dataFolder = QString::fromLatin1(DataFolderName);
    m_dataDir = UserProfileFolder() + dataFolder;
    if (QFileInfo(m_dataDir).isDir()) {
        m_dataDirCreated = false;
    } else {
        m_dataDirCreated = true;
        createFolder(m_dataDir);
    }

    m_dataDir = UserProfileFolder() + dataFolder + QDir::separator() +
                QString::fromLatin1(UpdateFolderName) + QDir::separator();
    if (!QFileInfo(m_dataDir).isDir())
        createFolder(m_dataDir);
}

void WorkingFolder::remove()
{
    // UpDate goes first, so that a VostrelData folder this run made is empty and goes too.
    QDir().rmdir(m_dataDir);
    if (m_dataDirCreated)
        QDir().rmdir(UserProfileFolder() + QString::fromLatin1(DataFolderName));
}

void WorkingFolder::writeWholeFile(const QString &path, const QByteArray &bytes)
{
    try {
        // The working files go again as soon as a load is done: no wait for the disk.
        OutputFile::writeWhole(path, bytes, OutputFile::Durability::Passing);
    } catch (const OutputFile::Error &e) {
        throwFileError(WriteErrorText, path, e.reason());
    }
}

void WorkingFolder::deleteFile(const QString &path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        throwFileError(DeleteErrorText, path, file.errorString());
}

} // namespace vostrel
