/*
 * Turns a line trace into a list of records for one port, then plays the device's side of it
 * against live bytes. Parsing replaces the trace's absolute times by delays between neighbouring
 * records of that port. During play, received() only queues bytes; takeDue() does the comparing,
 * answering and timeout check, so a caller runs it after received() and again at the time
 * nextDue() gives. The clock comes in as an argument, and leaving the Playing state is final.
 */
#include "sim/tracereplay.h"

#include "protocol/wire.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {

// The fields of the trace's byte records (see LineTrace).
constexpr char FieldTime[] = "t";
constexpr char FieldPort[] = "port";
constexpr char FieldDirection[] = "dir";
constexpr char FieldHex[] = "hex";
constexpr char Written[] = "tx";

// The cast through uchar stops a signed char from extending its sign: byte 0x95 gives "95", and
// 0x06 is padded to "06".
QString hexByte(char byte)
{
    return QStringLiteral("%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
}

// Rounding absorbs floating-point error: 0.3 - 0.1 falls just under 0.2 but still gives 200000000
// ns. A negative difference, from trace times that step back, becomes 0.
TraceReplay::Time secondsToTime(double seconds)
{
    return TraceReplay::Time(qint64(std::llround(std::max(0.0, seconds) * 1e9)));
}

} // namespace

QList<TraceReplay::Record> TraceReplay::load(const QString &path, const QString &port)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QString::fromLatin1(UnreadableText).arg(path, file.errorString()));
    return parse(file.readAll(), port);
}

QList<TraceReplay::Record> TraceReplay::parse(const QByteArray &trace, const QString &port)
{
    QStringList ports;
    // Port and absolute time are kept only until the port is picked, because delays depend on
    // which records remain.
    struct Timed
    {
        Record record;
        QString port;
        double t;
    };
    QList<Timed> all;
    const QList<QByteArray> lines = trace.split('\n');
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QByteArray &line = lines[k];
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            throw Error(QString::fromLatin1(NotJsonText).arg(k + 1));
        const QJsonObject object = document.object();
        if (!object.contains(QLatin1String(FieldDirection)))
            continue; // an event
        Timed timed;
        timed.port = object.value(QLatin1String(FieldPort)).toString();
        timed.t = object.value(QLatin1String(FieldTime)).toDouble();
        // A direction other than "tx" counts as the device's bytes.
        timed.record.fromUpdater =
            object.value(QLatin1String(FieldDirection)).toString() == QLatin1String(Written);
        timed.record.bytes =
            QByteArray::fromHex(object.value(QLatin1String(FieldHex)).toString().toLatin1());
        // Blank lines and events count too, so the number matches the trace as an editor shows it.
        timed.record.line = int(k + 1);
        timed.record.text = line;
        if (timed.record.bytes.isEmpty())
            continue;
        if (!ports.contains(timed.port))
            ports.append(timed.port);
        all.append(timed);
    }
    // Checked before the port is picked, so that ports.first() below has an element.
    if (ports.isEmpty())
        throw Error(QLatin1String(NoPortText));
    QString picked = port;
    if (picked.isEmpty()) {
        if (ports.size() > 1)
            throw Error(
                QString::fromLatin1(SeveralPortsText).arg(ports.join(QStringLiteral(", "))));
        picked = ports.first();
    }
    if (!ports.contains(picked))
        throw Error(QString::fromLatin1(NoBytesText).arg(picked));

    QList<Record> records;
    std::optional<double> last;
    for (const Timed &timed : std::as_const(all)) {
        if (timed.port != picked)
            continue;
        Record record = timed.record;
        // Records of other ports are already skipped: with times 1.0, 1.2 (other port) and 1.5,
        // the second kept record gets 0.5 s. The first gets 0.
        record.delay = last ? secondsToTime(timed.t - *last) : Time(0);
        last = timed.t;
        records.append(record);
    }
    return records;
}

TraceReplay::TraceReplay(QList<Record> records, Time now)
    : m_records(std::move(records)), m_recordStart(now), m_lastProgress(now)
{
    if (m_records.isEmpty())
        m_state = State::Played;
}

// Bytes that come before the device's answer is due wait in m_pending. Once the replay has ended,
// further bytes are dropped and change nothing.
void TraceReplay::received(QByteArrayView bytes, Time /*now*/)
{
    if (m_state == State::Playing)
        m_pending.append(bytes.data(), bytes.size());
}

// One call may pass several records. With 5 bytes pending and expected records of 3 and 4 bytes,
// the first completes and the second stays at m_inRecord = 2 for the next call.
QByteArray TraceReplay::takeDue(Time now)
{
    QByteArray out;
    qsizetype used = 0; // bytes of m_pending compared
    while (m_state == State::Playing && m_index < m_records.size()) {
        const Record &record = m_records[m_index];
        if (!record.fromUpdater) {
            const Time due = m_recordStart + record.delay;
            if (now < due)
                break;
            // With delays of 10 and 20 ms from 0, a look at 35 ms sends both answers and leaves
            // m_recordStart at 30 ms.
            out += record.bytes;
            // The next delay counts from when this answer was due, so that a late look does not
            // add up over the trace.
            m_recordStart = m_lastProgress = due;
            ++m_index;
            continue;
        }
        while (used < m_pending.size() && m_inRecord < record.bytes.size()) {
            const char expected = record.bytes[m_inRecord];
            const char got = m_pending[used];
            if (got != expected) {
                const bool block =
                    record.bytes.size() == wire::BlockSize && record.bytes[0] == wire::SOH;
                // m_offset and m_inRecord count matched bytes, so both name the differing byte
                // counted from 0. Answers already gathered in out are still returned.
                m_state = State::Differs;
                m_failure =
                    QString::fromLatin1(MismatchText)
                        .arg(m_offset)
                        .arg(hexByte(expected), hexByte(got))
                        .arg(m_inRecord)
                        .arg(record.line)
                        .arg(block
                                 ? QString::fromLatin1(BlockText).arg(uint(uchar(record.bytes[1])))
                                 : QString(),
                             QString::fromUtf8(record.text));
                return out;
            }
            ++used;
            ++m_inRecord;
            ++m_offset;
            m_lastProgress = now;
        }
        if (m_inRecord < record.bytes.size())
            break; // more of the updater's bytes to come
        m_inRecord = 0;
        // An updater's record ends when its last byte is compared, so the device's next delay runs
        // from the live updater's pace, not the traced one.
        m_recordStart = m_lastProgress = now;
        ++m_index;
    }
    m_pending.remove(0, used);
    if (m_state != State::Playing)
        return out;
    if (m_index == m_records.size()) {
        m_state = State::Played;
        return out;
    }
    const Record &awaited = m_records[m_index];
    // Each matched byte moves the deadline: with a traced delay of 0.2 s and the last progress at
    // 10 s, the replay times out at 15.2 s.
    if (awaited.fromUpdater && now >= m_lastProgress + awaited.delay + SilenceGrace) {
        m_state = State::TimedOut;
        m_failure = QString::fromLatin1(TimeoutText)
                        .arg(std::chrono::duration<double>(now - m_lastProgress).count(), 0, 'f', 1)
                        .arg(awaited.line)
                        .arg(QString::fromUtf8(awaited.text));
    }
    return out;
}

// Must use the same two deadlines as takeDue(), or a caller sleeping until this time would wake
// too early or too late. Queued bytes do not bring it forward.
std::optional<TraceReplay::Time> TraceReplay::nextDue() const
{
    if (m_state != State::Playing || m_index >= m_records.size())
        return std::nullopt;
    const Record &record = m_records[m_index];
    if (!record.fromUpdater)
        return m_recordStart + record.delay;
    return m_lastProgress + record.delay + SilenceGrace;
}

} // namespace vostrel
