#include "update/linetrace.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <utility>

namespace vostrel {

namespace {

constexpr char LineEnd = '\n';
constexpr qint64 BytesPerMiB = 1024 * 1024;
// Room kept under the limit for the record that says the trace stopped.
constexpr qint64 StopRecordRoom = 256;
constexpr char FirstPrintable = ' ';
constexpr char LastPrintable = '~';
constexpr char Unprintable = '.';

// The moment the program started, as near as a library can tell: its objects are made before main
// runs.
const std::chrono::steady_clock::time_point ProgramStart = std::chrono::steady_clock::now();

// A text as a JSON string, quotes included.
QByteArray jsonString(const QString &text)
{
    const QByteArray member =
        QJsonDocument(QJsonObject{{QStringLiteral("v"), text}}).toJson(QJsonDocument::Compact);
    // {"v":"..."}
    return member.mid(5, member.size() - 6);
}

QByteArray jsonMember(const char *name, const QJsonValue &value)
{
    const QByteArray member =
        QJsonDocument(QJsonObject{{QLatin1String(name), value}}).toJson(QJsonDocument::Compact);
    return member.mid(1, member.size() - 2);
}

} // namespace

QByteArray LineTrace::printable(QByteArrayView bytes)
{
    QByteArray text(bytes.size(), Unprintable);
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        const char c = bytes[k];
        if (c >= FirstPrintable && c <= LastPrintable)
            text[k] = c;
    }
    return text;
}

double LineTrace::secondsSinceStart()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - ProgramStart).count();
}

LineTrace::LineTrace(const QString &path, int maxMiB, const QString &program,
                     const QString &version, const QStringList &arguments)
    : m_path(path), m_limit(qint64(maxMiB) * BytesPerMiB), m_maxMiB(maxMiB)
{
    try {
        m_file.emplace(path);
    } catch (const AppendFile::Error &e) {
        throw Error(
            QString::fromLatin1(OpenFailedText).arg(path, QString::fromLocal8Bit(e.what())));
    }
    event({}, EventStart,
          {{"program", program},
           {"version", version},
           {"arguments", QJsonValue::fromVariant(arguments)}});
    flush();
}

LineTrace::~LineTrace()
{
    flush();
}

QByteArray LineTrace::head(const QString &port, double t)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", t);
    QByteArray out = QByteArrayLiteral("{\"") + FieldTime + "\":" + time;
    if (!port.isEmpty()) {
        if (port != m_lastPort) {
            m_lastPort = port;
            m_lastPortJson = jsonString(port);
        }
        out += QByteArrayLiteral(",\"") + FieldPort + "\":" + m_lastPortJson;
    }
    return out;
}

void LineTrace::append(const QByteArray &record, AppendFile::Durability durability)
{
    if (m_stopped)
        return;
    if (m_size + m_pending.size() + record.size() > m_limit - StopRecordRoom) {
        m_stopped = true;
        m_pending += head({}, secondsSinceStart()) + ',' +
                     jsonMember(FieldEvent, QLatin1String(EventStopped)) + ',' +
                     jsonMember("reason", QString::fromLatin1(LimitText).arg(m_maxMiB)) + '}' +
                     LineEnd;
        m_pendingOnDisk = true;
        flush();
        return;
    }
    m_pending += record;
    m_pendingOnDisk = m_pendingOnDisk || durability == AppendFile::Durability::OnDisk;
}

void LineTrace::flush()
{
    if (m_pending.isEmpty() || !m_file)
        return;
    const QByteArray records = std::exchange(m_pending, {});
    const bool onDisk = std::exchange(m_pendingOnDisk, false);
    try {
        m_file->append(records,
                       onDisk ? AppendFile::Durability::OnDisk : AppendFile::Durability::Written);
        m_size += records.size();
    } catch (const AppendFile::Error &e) {
        // The update goes on untraced: the trace serves it, not the other way round.
        m_stopped = true;
        m_failure =
            QString::fromLatin1(WriteFailedText).arg(m_path, QString::fromLocal8Bit(e.what()));
    }
}

void LineTrace::bytes(const QString &port, const char *direction, QByteArrayView data, bool dropped,
                      double t)
{
    if (m_stopped || data.isEmpty())
        return;
    QByteArray record = head(port, t);
    record += QByteArrayLiteral(",\"") + FieldDirection + "\":\"" + direction + '"';
    record += QByteArrayLiteral(",\"") + FieldHex + "\":\"" + data.toByteArray().toHex() + '"';
    // Printable ASCII needs escaping only for its quote and backslash.
    QByteArray text = printable(data);
    text.replace('\\', "\\\\").replace('"', "\\\"");
    record += QByteArrayLiteral(",\"") + FieldText + "\":\"" + text + '"';
    if (dropped)
        record += QByteArrayLiteral(",\"") + EventDropped + "\":true";
    record += '}';
    record += LineEnd;
    append(record, AppendFile::Durability::Written);
}

void LineTrace::written(const QString &port, QByteArrayView data)
{
    bytes(port, Written, data, false, secondsSinceStart());
}

void LineTrace::read(const QString &port, QByteArrayView data, bool dropped)
{
    bytes(port, Read, data, dropped, secondsSinceStart());
}

void LineTrace::event(const QString &port, const char *name, const Fields &fields)
{
    if (m_stopped)
        return;
    QByteArray record =
        head(port, secondsSinceStart()) + ',' + jsonMember(FieldEvent, QLatin1String(name));
    for (const auto &[field, value] : fields)
        record += ',' + jsonMember(field, value);
    record += '}';
    record += LineEnd;
    // The line's events reach the disk, so that what led to a failure survives a crash of the
    // system; a retry, which may come at every block of a noisy line, is written as the bytes are.
    append(record, qstrcmp(name, EventRetry) == 0 ? AppendFile::Durability::Written
                                                  : AppendFile::Durability::OnDisk);
}

} // namespace vostrel
