// A file that a program writes as its output, whole or not at all. A regular file (or a name that
// is free) is written beside its final name and renamed over it only once all of it is written
// and on the disk, so a failure leaves an existing file as it was and no partial file behind. A
// name that is not a regular file (a device such as /dev/null, a FIFO, a terminal) is written in
// place, at its end, and never removed, truncated or replaced: programs run as root here, and an
// output that replaced /dev/full would break every program that relies on it; a block device (a
// disk) is refused. A symbolic link is followed: the file it leads to gets the content and the
// link stays; but not another user's link in a shared folder such as /tmp (see refusedLink). An
// existing file that the user may not write is refused, as a shell's redirection refuses it.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <stdexcept>

class QFile;
class QTemporaryFile;

namespace vostrel {

class OutputFile
{
public:
    // Why the output could not be written; the message names the file.
    class Error : public std::runtime_error
    {
    public:
        Error(const QString &message, const QString &reason)
            : std::runtime_error(message.toStdString()), m_reason(reason)
        {}
        // Why, as the system says it ("No space left on device").
        const QString &reason() const { return m_reason; }

    private:
        QString m_reason;
    };

    static constexpr char WriteFailedText[] = "cannot write %1: %2";
    static constexpr char FolderText[] = "it is a folder";
    static constexpr char BlockDeviceText[] =
        "it is a block device (a disk or a partition), which is never written";
    static constexpr char NotRegularText[] = "it is not a regular file";
    static constexpr char LinkText[] = "it is a symbolic link, which is not followed here";

    // Whether a file is on the disk before it takes its name, so that a power cut leaves the old
    // file or the new one. A file that lives only as long as a load takes (the window's working
    // files) does not wait for the disk: the window does not stall on it.
    enum class Durability { Synced, Passing };
    // What the name may stand for. A user's output: a file, a link to one, a device or a FIFO
    // (see above). A working file in the program's own private folder: a regular file or nothing;
    // a link or anything else found there is refused, never followed.
    enum class Names { UserOutput, WorkingFile };

    // Opens the output: a new file beside `path`, or the device itself. Throws Error.
    explicit OutputFile(const QString &path, Durability durability = Durability::Synced,
                        Names names = Names::UserOutput);
    // Without commit(): the new file goes, and nothing else is touched.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Throws Error; the output is then left as it was before (see the destructor).
    void write(QByteArrayView bytes);
    // Puts the whole content in place under its name. Throws Error.
    void commit();

    // The name is not a regular file: it is written directly.
    bool inPlace() const { return m_inPlace; }

    // Writes `bytes` as the whole content of `path`. Throws Error.
    static void writeWhole(const QString &path, QByteArrayView bytes,
                           Durability durability = Durability::Synced,
                           Names names = Names::UserOutput);

    // Whether the two names lead to one file (the same device and inode, links followed), as an
    // input and the output that would replace it. False when either is not there.
    static bool isSameFile(const QString &a, const QString &b);

private:
    [[noreturn]] void fail(const QString &reason) const;

    QString m_path;   // as the user gave it, for the messages
    QString m_target; // what gets the content: the file a link leads to
    std::unique_ptr<QFile> m_file;
    Durability m_durability;
    bool m_inPlace = false;
    bool m_committed = false;
};

// What each system does differently (outputfile_unix.cpp, outputfile_windows.cpp).
namespace outputplatform {
// Opens a name that is not a regular file for writing, in place and at its end: nothing
// truncated or created. False with the reason in `file`'s error string, or in `reason`.
bool openInPlace(QFile &file, const QString &path, QString &reason);
// Whether the name is a block device (a disk, a partition).
bool isBlockDevice(const QString &path);
// Empty when the user may write the existing file `path`; else the system's reason.
QString writeRefusal(const QString &path);
// See OutputFile::isSameFile.
bool isSameFile(const QString &a, const QString &b);
// Gives the new file `temporary` (open) the permissions (and, where it may, the owner) of
// `target` when it exists, else those a new file gets; then puts it in place of `target`. Empty
// on success, else why not.
QString replace(QTemporaryFile &temporary, const QString &target);
} // namespace outputplatform

} // namespace vostrel
