#include "flash/flashlog.h"

#include "files/filesync.h"
#include "files/outputfile.h"
#include "firmware/firmwareimage.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace vostrel {

namespace {
constexpr char LineEnd = '\n';
} // namespace

FlashLog::FlashLog(const QString &path, const QString &version)
    : m_path(path), m_file(path), m_version(version)
{
    // A device or a pipe is written to as it is: it has no end to append at or to look at.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        QString reason;
        if (!outputplatform::openInPlace(m_file, path, reason))
            throw Error(QString::fromLatin1(OpenFailedText)
                            .arg(path, reason.isEmpty() ? m_file.errorString() : reason));
        return;
    }
    if (!m_file.open(QIODevice::Append | QIODevice::Unbuffered))
        throw Error(QString::fromLatin1(OpenFailedText).arg(path, m_file.errorString()));
    if (m_file.size() > 0) {
        QFile reader(path);
        if (reader.open(QIODevice::ReadOnly) && reader.seek(reader.size() - 1)) {
            char last = LineEnd;
            m_startNewLine = reader.getChar(&last) && last != LineEnd;
        }
    }
}

FlashLog::~FlashLog() = default;

void FlashLog::setFirmware(const QString &source, const QByteArray &image)
{
    m_source = source;
    m_blocks = image.size() / FirmwareImage::BlockBytes;
    m_sha256 = FirmwareImage::sha256Of(image);
}

QByteArray FlashLog::line(const Entry &entry) const
{
    // QJsonObject sorts its keys; the fields are written in their documented order instead.
    const QList<QPair<const char *, QJsonValue>> fields{
        {FieldTime, entry.time.toUTC().toString(Qt::ISODateWithMs)},
        {FieldVersion, m_version},
        {FieldPort, entry.port},
        {FieldDevice, entry.device},
        {FieldSerial, entry.serial},
        {FieldLocation, entry.location},
        {FieldSource, m_source},
        {FieldBlocks, m_blocks},
        {FieldSha256, m_sha256},
        {FieldResult, entry.result},
        {FieldReason, entry.reason},
        {FieldSeconds, std::round(entry.seconds * 1000) / 1000},
    };
    QByteArray out = "{";
    for (const auto &[name, value] : fields) {
        if (out.size() > 1)
            out += ',';
        // One-member documents give each key and value in JSON's own escaping.
        const QByteArray member =
            QJsonDocument(QJsonObject{{QLatin1String(name), value}}).toJson(QJsonDocument::Compact);
        out += member.mid(1, member.size() - 2);
    }
    return out + '}' + LineEnd;
}

void FlashLog::append(const Entry &entry)
{
    if (m_failed)
        throw Error(QString::fromLatin1(WriteFailedText).arg(path(), m_file.errorString()));
    QByteArray bytes = line(entry);
    if (m_startNewLine)
        bytes.prepend(LineEnd);
    // One write of the whole line: with O_APPEND it lands at the end in one piece.
    const qint64 written = m_file.write(bytes);
    QString problem;
    if (written != bytes.size())
        problem = m_file.errorString();
    else
        problem = syncToDisk(m_file);
    if (!problem.isEmpty()) {
        m_failed = true;
        throw Error(QString::fromLatin1(WriteFailedText).arg(path(), problem));
    }
    m_startNewLine = false;
}

} // namespace vostrel
