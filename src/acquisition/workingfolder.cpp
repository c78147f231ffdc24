#include "acquisition/workingfolder.h"

#include "files/outputfile.h"
#include "files/privatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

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

// Makes one level of the folder, private, or takes the one there when it is the user's own; the
// error carries the reason (the operating system's where it has one).
void createFolder(const QString &path)
{
    // Without its trailing separator, which would lead through a link.
    QString folder = path;
    while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(QDir::separator())))
        folder.chop(1);
    try {
        makePrivateFolder(folder);
    } catch (const PrivateFolderError &e) {
        throw std::runtime_error(QString::fromLatin1(WorkingFolder::FolderErrorText)
                                     .arg(path, QString::fromLocal8Bit(e.what()))
                                     .toStdString());
    }
}

// Whether anything at all stands at `path`, a link that leads nowhere included.
bool anythingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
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
    // Both levels are private and the user's own: another local user who made either (in a
    // shared profile place), or left a link there, could read the firmware or turn the working
    // files onto a file of the user's.
    const QString dataFolder = QString::fromLatin1(DataFolderName);
    m_dataDir = UserProfileFolder() + dataFolder;
    m_dataDirCreated = !anythingAt(m_dataDir);
    createFolder(m_dataDir);

    m_dataDir = UserProfileFolder() + dataFolder + QDir::separator() +
                QString::fromLatin1(UpdateFolderName) + QDir::separator();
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
        // The working files go again as soon as a load is done: no wait for the disk. Nothing
        // but a file of the program's own is replaced there, and no link is followed.
        OutputFile::writeWhole(path, bytes, OutputFile::Durability::Passing,
                               OutputFile::Names::WorkingFile);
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
