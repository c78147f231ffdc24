#include "files/appendfile.h"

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

Lock::Lock(QFile &file) : m_file(file)
{
    int result;
    do
        result = ::flock(m_file.handle(), LOCK_EX);
    while (result != 0 && errno == EINTR);
    m_locked = result == 0;
}

Lock::~Lock()
{
    if (m_locked)
        ::flock(m_file.handle(), LOCK_UN);
}

QString lastByte(QFile &file, char &last)
{
    struct stat info = {};
    if (::fstat(file.handle(), &info) != 0)
        return systemReason();
    last = LineEnd;
    if (info.st_size > 0 && ::pread(file.handle(), &last, 1, info.st_size - 1) != 1)
        return systemReason();
    return {};
}

// O_APPEND puts every write at the end.
QString toEnd(QFile &)
{
    return {};
}

bool namesFile(const QFile &file, const QString &path)
{
    // The same file is the same device and inode; a name that leads nowhere names no file.
    struct stat open = {};
    struct stat named = {};
    if (::fstat(file.handle(), &open) != 0)
        return true; // nothing to compare: the write says what is wrong
    return ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace vostrel::appendplatform
