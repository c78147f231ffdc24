#include "files/appendfile.h"

#include "files/filesync.h"
#include "files/filewrite.h"

#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::appendplatform {

namespace {
constexpr char LineEnd = '\n';
// How often the opening of a FIFO looks for its reader.
constexpr std::chrono::milliseconds ReaderPoll{50};

QString systemReason(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Takes the descriptor into `file` (which closes it), or closes it.
QString adopt(QFile &file, int fd)
{
    if (file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFile::AutoCloseHandle))
        return {};
    ::close(fd);
    return file.errorString();
}

// The lock of the whole file, held while it lives: other writers that lock it wait.
class Lock
{
public:
    explicit Lock(int fd) : m_fd(fd)
    {
        int result;
        do
            result = ::flock(m_fd, LOCK_EX);
        while (result != 0 && errno == EINTR);
        // A file system without locks (some network ones) still takes the line.
    }
    ~Lock() { ::flock(m_fd, LOCK_UN); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    int m_fd;
};
} // namespace

QString openRegular(QFile &file, const QString &path)
{
    // Readable too, to look at the last byte; a new file as any the user makes (the umask).
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return systemReason();
    return adopt(file, fd);
}

bool isFifo(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

QString openFifo(QFile &file, const QString &path, std::chrono::milliseconds wait,
                 const AppendFile::Notice &waiting)
{
    // Opened without waiting: the system says ENXIO while nobody reads it, where a plain open
    // would block for ever without a word.
    const QByteArray name = QFile::encodeName(path);
    QElapsedTimer waited;
    waited.start();
    bool said = false;
    for (;;) {
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Written as any pipe is: a reader that is slow holds the writer back.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle))
                return {};
            ::close(fd);
            return file.errorString();
        }
        if (errno != ENXIO)
            return systemReason();
        if (waited.elapsed() >= wait.count())
            return QString::fromLatin1(AppendFile::NoReaderText)
                .arg(std::chrono::duration<double>(wait).count());
        if (!said && waiting) {
            said = true;
            waiting(QString::fromLatin1(AppendFile::WaitingText)
                        .arg(path)
                        .arg(std::chrono::duration<double>(wait).count()));
        }
        QThread::msleep(ReaderPoll.count());
    }
}

QString appendLocked(QFile &file, QByteArrayView line)
{
    const int fd = file.handle();
    const Lock lock(fd);
    // Under the lock, so that no other writer's line lands between the look and the write.
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return systemReason();
    char last = LineEnd;
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) != 1)
        return systemReason();
    if (last != LineEnd)
        if (const QString problem = writeAll(file, QByteArrayView(&LineEnd, 1)); !problem.isEmpty())
            return problem;
    if (const QString problem = writeAll(file, line); !problem.isEmpty())
        return problem;
    return syncToDisk(file);
}

} // namespace vostrel::appendplatform
