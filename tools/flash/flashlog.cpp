#include "flash/flashlog.h"

#include "firmware/firmwareimage.h"
#include "text/showntext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cmath>

namespace vostrel {

namespace {
constexpr char LineEnd = '\n';

// Outside text, cut to a length a line holds; JSON escapes what it holds.
QString capped(const QString &text)
{
    return shownText(text, ShownTextMaxLength, false);
}
} // namespace

FlashLog::FlashLog(const QString &path, const QString &version, const AppendFile::Notice &notice,
                   std::chrono::milliseconds readerWait)
    : m_path(path), m_version(version), m_station(QSysInfo::machineHostName())
{
    try {
        m_file.emplace(path, notice, readerWait);
    } catch (const AppendFile::Error &e) {
        throw Error(
            QString::fromLatin1(OpenFailedText).arg(path, QString::fromLocal8Bit(e.what())));
    }
}

FlashLog::~FlashLog() = default;

void FlashLog::setFirmware(const QString &source, const QByteArray &image)
{
    m_source = source;
    m_blocks = image.size() / FirmwareImage::BlockBytes;
    m_sha256 = FirmwareImage::sha256Of(image);
}

void FlashLog::setTransfer(int blockTimeoutMs, int tries)
{
    m_blockTimeoutMs = blockTimeoutMs;
    m_tries = tries;
}

QByteArray FlashLog::line(const Entry &entry) const
{
    // QJsonObject sorts its keys; the fields are written in their documented order instead.
    const QList<QPair<const char *, QJsonValue>> fields{
        {FieldTime, entry.time.toUTC().toString(Qt::ISODateWithMs)},
        {FieldVersion, m_version},
        {FieldStation, capped(m_station)},
        {FieldPort, capped(entry.port)},
        {FieldDevice, capped(entry.device)},
        {FieldSerial, capped(entry.serial)},
        {FieldLocation, capped(entry.location)},
        {FieldSource, m_source},
        {FieldBlocks, m_blocks},
        {FieldSha256, m_sha256},
        {FieldResult, entry.result},
        {FieldReason, capped(entry.reason)},
        {FieldSeconds, std::round(entry.seconds * 1000) / 1000},
        {FieldAcknowledged, entry.acknowledged},
        {FieldBlockTimeout, m_blockTimeoutMs},
        {FieldTries, m_tries},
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
    if (!m_failure.isEmpty())
        throw Error(QString::fromLatin1(WriteFailedText).arg(path(), m_failure));
    // One line under the file's lock: a line that another station (or an earlier failure here)
    // left cut short is ended first, so no two updates share a line.
    try {
        m_file->append(line(entry));
    } catch (const AppendFile::Error &e) {
        m_failure = QString::fromLocal8Bit(e.what());
        throw Error(QString::fromLatin1(WriteFailedText).arg(path(), m_failure));
    }
}

} // namespace vostrel
