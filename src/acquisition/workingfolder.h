// The updater's working folder: the folder "UpDate" inside "VostrelData" in the user's profile
// folder, where the downloaded firmware file and the image for the hex view are kept only as long
// as a load takes. Made at start-up when missing, removed again after the download. Both levels
// are private to the user (see makePrivateFolder); one that is a link or another user's is
// refused.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace vostrel {

class WorkingFolder
{
public:
    static constexpr char DataFolderName[] = "VostrelData";
    static constexpr char UpdateFolderName[] = "UpDate";
    static constexpr char FolderErrorText[] = "Cannot create the folder \"%1\": %2";
    static constexpr char WriteErrorText[] = "Cannot create file \"%1\". %2";
    static constexpr char DeleteErrorText[] = "Cannot delete file \"%1\". %2";

    // `profileFolder` returns the user's profile folder, or an empty text when it is unknown (the
    // folders are then made relative to the current folder).
    explicit WorkingFolder(std::function<QString()> profileFolder);

    // Makes "VostrelData" when missing (and remembers that this run made it: DataDirCreated),
    // then "UpDate" in it when missing; existing folders of the user's keep their files, and
    // become private. Throws std::runtime_error with the reason (the system's where it has one);
    // DataDir then names the folder that failed.
    void create();
    // Removes "UpDate", then "VostrelData" when this run made it. A folder that is not empty
    // stays, without a message; nothing is removed recursively.
    void remove();

    // The UpDate folder with a trailing separator (after create()); file names go right after it.
    const QString &DataDir() const { return m_dataDir; }
    bool DataDirCreated() const { return m_dataDirCreated; }
    QString filePath(const char *name) const { return m_dataDir + QString::fromLatin1(name); }

    // Creates or overwrites `path` with `bytes`, whole or not at all (see OutputFile): a failure
    // leaves what stood at `path` as it was, and a link or anything but a file there is refused.
    // Throws std::runtime_error.
    static void writeWholeFile(const QString &path, const QByteArray &bytes);
    // Deletes `path`; a file that is not there is no error. Throws std::runtime_error.
    static void deleteFile(const QString &path);

private:
    // The profile folder with a trailing separator, or an empty text.
    QString UserProfileFolder() const;

    std::function<QString()> m_profileFolder;
    QString m_dataDir;
    bool m_dataDirCreated = false;
};

} // namespace vostrel
