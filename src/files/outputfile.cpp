#include "files/outputfile.h"

#include "files/filesync.h"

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

OutputFile::OutputFile(const QString &path, Durability durability)
    : m_path(path), m_target(targetOf(path)), m_durability(durability)
{
    const QFileInfo target(m_target);
    if (target.isDir())
        fail(QLatin1String(FolderText));
    if (target.exists() && !target.isFile()) {
        m_inPlace = true;
        m_file = std::make_unique<QFile>();
        QString reason;
        if (!outputplatform::openInPlace(*m_file, m_target, reason))
            fail(reason.isEmpty() ? m_file->errorString() : reason);
        return;
    }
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
    if (m_file->write(bytes.data(), bytes.size()) != bytes.size())
        fail(m_file->errorString());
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

void OutputFile::writeWhole(const QString &path, QByteArrayView bytes, Durability durability)
{
    OutputFile file(path, durability);
    file.write(bytes);
    file.commit();
}

} // namespace vostrel
