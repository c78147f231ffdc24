#include "files/outputfile.h"

#include "files/filesync.h"
#include "files/filewrite.h"
#include "files/linkpolicy.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace vostrel {

namespace {
// The new file beside the final one: hidden, and named after it, so a person who sees one left by
// a power cut knows what it was.
constexpr char TemporaryPattern[] = ".%1.XXXXXX";

QString targetOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    // A link: its target gets the content, however many links lead to it.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}
} // namespace

OutputFile::OutputFile(const QString &path, Durability durability, Names names)
    : m_path(path), m_durability(durability)
{
    if (names == Names::WorkingFile) {
        // Only this program writes its private folder: what is not a plain file there was put
        // by someone else, and is left alone.
        const QFileInfo name(path);
        if (name.isSymLink())
            fail(QLatin1String(LinkText));
        if (name.exists() && !name.isFile())
            fail(QLatin1String(NotRegularText));
        m_target = path;
    } else {
        if (const QString refused = refusedLink(path); !refused.isEmpty())
            fail(refused);
        m_target = targetOf(path);
    }
    const QFileInfo target(m_target);
    if (target.isDir())
        fail(QLatin1String(FolderText));
    if (target.exists() && !target.isFile()) {
        if (outputplatform::isBlockDevice(m_target))
            fail(QLatin1String(BlockDeviceText));
        m_inPlace = true;
        m_file = std::make_unique<QFile>();
        QString reason;
        if (!outputplatform::openInPlace(*m_file, m_target, reason))
            fail(reason.isEmpty() ? m_file->errorString() : reason);
        return;
    }
    // An existing file keeps its owner and permissions: one the user may not write is not
    // replaced by a file of the user's.
    if (target.exists())
        if (const QString refused = outputplatform::writeRefusal(m_target); !refused.isEmpty())
            fail(refused);
    auto temporary = std::make_unique<QTemporaryFile>(target.absoluteDir().filePath(
        QString::fromLatin1(TemporaryPattern).arg(target.fileName())));
    if (!temporary->open())
        fail(temporary->errorString());
    m_file = std::move(temporary);
}

OutputFile::~OutputFile() = default; // a QTemporaryFile removes itself, and only itself

void OutputFile::fail(const QString &reason) const
{
    throw Error(QString::fromLatin1(WriteFailedText).arg(m_path, reason), reason);
}

void OutputFile::write(QByteArrayView bytes)
{
    // Straight to the descriptor: a write cut short by a full disk is named by the system's
    // reason for the rest.
    if (const QString problem = writeAll(*m_file, bytes); !problem.isEmpty())
        fail(problem);
}

void OutputFile::commit()
{
    if (m_committed)
        return;
    if (!m_file->flush())
        fail(m_file->errorString());
    if (m_inPlace) {
        m_file->close();
        m_committed = true;
        return;
    }
    // On the disk before it takes the name: a power cut leaves the old file or the new one.
    if (m_durability == Durability::Synced)
        if (const QString problem = syncToDisk(*m_file); !problem.isEmpty())
            fail(problem);
    auto *temporary = static_cast<QTemporaryFile *>(m_file.get());
    if (const QString problem = outputplatform::replace(*temporary, m_target); !problem.isEmpty())
        fail(problem);
    // The name is the final one's now: nothing is left to remove.
    temporary->setAutoRemove(false);
    temporary->close();
    m_committed = true;
}

void OutputFile::writeWhole(const QString &path, QByteArrayView bytes, Durability durability,
                            Names names)
{
    OutputFile file(path, durability, names);
    file.write(bytes);
    file.commit();
}

bool OutputFile::isSameFile(const QString &a, const QString &b)
{
    return outputplatform::isSameFile(a, b);
}

} // namespace vostrel
