#include "files/appendfile.h"

#include "files/filesync.h"
#include "files/filewrite.h"
#include "files/linkpolicy.h"
#include "files/outputfile.h"

#include <QFileInfo>

namespace vostrel {

namespace {
constexpr char LineEnd = '\n';
} // namespace

AppendFile::AppendFile(const QString &path, const Notice &notice,
                       std::chrono::milliseconds readerWait)
    : m_path(path), m_notice(notice)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isFile()) {
        openRegular();
        return;
    }
    if (const QString refused = refusedLink(path); !refused.isEmpty())
        throw Error(refused);
    if (info.isDir())
        throw Error(QLatin1String(OutputFile::FolderText));
    // A mistyped --log /dev/sda would write over the disk's first sectors.
    if (outputplatform::isBlockDevice(path))
        throw Error(QLatin1String(OutputFile::BlockDeviceText));
    m_inPlace = true;
    if (appendplatform::isFifo(path)) {
        if (const QString problem = appendplatform::openFifo(m_file, path, readerWait, notice);
            !problem.isEmpty())
            throw Error(problem);
        return;
    }
    QString reason;
    if (!outputplatform::openInPlace(m_file, path, reason))
        throw Error(reason.isEmpty() ? m_file.errorString() : reason);
}

void AppendFile::openRegular()
{
    if (const QString refused = refusedLink(m_path); !refused.isEmpty())
        throw Error(refused);
    if (QFileInfo(m_path).isDir())
        throw Error(QLatin1String(OutputFile::FolderText));
    if (const QString problem = appendplatform::openRegular(m_file, m_path); !problem.isEmpty())
        throw Error(problem);
}

void AppendFile::append(QByteArrayView line, Durability durability)
{
    // Rotated: the lines from now on are the new file's, whose name the user gave.
    if (!m_inPlace && !appendplatform::namesFile(m_file, m_path)) {
        m_file.close();
        openRegular();
        if (m_notice)
            m_notice(QString::fromLatin1(ReopenedText).arg(m_path));
    }
    if (m_inPlace) {
        QString problem = writeAll(m_file, line);
        if (problem.isEmpty() && durability == Durability::OnDisk)
            problem = syncToDisk(m_file);
        if (!problem.isEmpty())
            throw Error(problem);
        return;
    }
    // The look at the last byte and the write are one step under the lock, so that no other
    // writer's line lands between them.
    const appendplatform::Lock lock(m_file);
    char last = LineEnd;
    QString problem = appendplatform::lastByte(m_file, last);
    if (problem.isEmpty())
        problem = appendplatform::toEnd(m_file);
    if (problem.isEmpty() && last != LineEnd)
        problem = writeAll(m_file, QByteArrayView(&LineEnd, 1));
    if (problem.isEmpty())
        problem = writeAll(m_file, line);
    if (problem.isEmpty() && durability == Durability::OnDisk)
        problem = syncToDisk(m_file);
    if (!problem.isEmpty())
        throw Error(problem);
}

} // namespace vostrel
