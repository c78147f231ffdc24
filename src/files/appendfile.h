// A file that is only ever appended to, one whole line at a time, perhaps by several programs at
// once (two stations writing one traceability log). Each line goes to the end of the file under an
// exclusive lock on it, after a line that another writer or an earlier failure left cut short has
// been ended, and is on the disk before append returns; so no writer ever continues another's cut
// line. A device or a FIFO is written as it is (it has no end to look at and nothing to lock); a
// FIFO that no program reads yet is waited for, for a bounded time, and said so. A folder, a block
// device and another user's link in a shared folder are refused. A regular file that was moved
// away or removed (logrotate renames a log and the program goes on) is noticed before each line,
// which then goes to a new file at the name given, and this is said.
#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace vostrel {

class AppendFile
{
public:
    // The file cannot be opened or written; what() is the reason alone, in the system's words
    // where it has them ("No space left on device").
    class Error : public std::runtime_error
    {
    public:
        explicit Error(const QString &reason) : std::runtime_error(reason.toStdString()) {}
    };

    // Receives a line for the user while the opening waits (for a FIFO's reader).
    using Notice = std::function<void(const QString &text)>;

    // How long the opening waits for a program to read a FIFO.
    static constexpr std::chrono::milliseconds DefaultReaderWait{30000};
    static constexpr char WaitingText[] =
        "the FIFO %1 has no reader: waiting up to %2 s for a program to read it";
    static constexpr char NoReaderText[] = "no program read the FIFO within %1 s";
    static constexpr char ReopenedText[] =
        "%1 was moved away or removed (rotated): its next lines go to a new file of that name";

    // Opens `path` for appending, creating a file when nothing is there. Throws Error. `notice`
    // hears that the opening waits for a FIFO's reader, and that a new file was opened.
    explicit AppendFile(const QString &path, const Notice &notice = {},
                        std::chrono::milliseconds readerWait = DefaultReaderWait);
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Whether append waits until the line is on the disk: a record that must survive a power cut
    // does; a trace of many small lines leaves it to the system (it survives the program).
    enum class Durability { OnDisk, Written };

    // Appends `line` (its line end included) whole, on a line of its own, and returns once it is
    // on the disk (or, Written, handed to the system). Throws Error; what went to the file before
    // the failure stays there.
    void append(QByteArrayView line, Durability durability = Durability::OnDisk);

    // Not a regular file: written as it is, unlocked.
    bool inPlace() const { return m_inPlace; }

private:
    // Opens the regular file at m_path (made when missing), as the first opening checked it.
    void openRegular();

    QString m_path;
    Notice m_notice;
    QFile m_file;
    bool m_inPlace = false;
};

// What each system does differently (appendfile_unix.cpp, appendfile_windows.cpp). Each returns
// an empty text on success, else the reason.
namespace appendplatform {
// Opens the regular file at `path` (made when missing) to append under the lock.
QString openRegular(QFile &file, const QString &path);
// Whether `path` is a FIFO.
bool isFifo(const QString &path);
// Opens the FIFO at `path` for writing once a program reads it, waiting up to `wait`.
QString openFifo(QFile &file, const QString &path, std::chrono::milliseconds wait,
                 const AppendFile::Notice &waiting);
// An exclusive lock on the whole file while it lives: other writers that lock it wait. A file
// system without locks (some network ones) still takes the lines.
class Lock
{
public:
    explicit Lock(QFile &file);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    QFile &m_file;
    bool m_locked = false;
};
// The file's last byte (a line end for an empty file), read without moving where writes go.
QString lastByte(QFile &file, char &last);
// Makes the next write go to the end (where appending is not the system's own way of the file).
QString toEnd(QFile &file);
// Whether `path` still names the open `file`: false once it was renamed or removed.
bool namesFile(const QFile &file, const QString &path);
} // namespace appendplatform

} // namespace vostrel
