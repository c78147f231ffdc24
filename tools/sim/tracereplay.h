// TraceReplay: a device that answers as a traced one did (vostrel-devsim --replay), without I/O.
// It reads one port's records of a line trace and expects the updater's bytes in the trace's
// order, compared as one stream whatever the chunks (a driver may split or join writes), and
// answers with the traced device's bytes, each after the delay the trace shows since the record
// before it. It ends when every record was played, at the first byte that differs (saying where),
// or when the updater stays silent longer than the trace allows.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace vostrel {

class TraceReplay
{
public:
    using Time = std::chrono::nanoseconds;

    // The trace cannot be replayed: unreadable, no bytes for the port, several ports and none
    // picked.
    class Error : public std::runtime_error
    {
    public:
        explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    };

    // How much longer than the trace shows the updater may take before its next byte.
    static constexpr std::chrono::milliseconds SilenceGrace{5000};

    static constexpr char UnreadableText[] = "cannot read the trace %1: %2";
    static constexpr char NotJsonText[] = "line %1 of the trace is no JSON object";
    static constexpr char NoBytesText[] = "the trace holds no bytes of the port %1";
    static constexpr char NoPortText[] = "the trace holds no bytes";
    static constexpr char SeveralPortsText[] =
        "the trace holds several ports (%1): pick one with --port";
    static constexpr char MismatchText[] =
        "the updater's byte %1 differs: expected 0x%2, got 0x%3, at byte %4 of the trace's "
        "record on line %5%6: %7";
    static constexpr char BlockText[] = " (XMODEM block number %1)";
    static constexpr char TimeoutText[] =
        "the updater sent nothing for %1 s where the trace's record on line %2 expects: %3";

    // One record of the port: bytes the updater wrote (expected), or the device's (answered).
    struct Record
    {
        bool fromUpdater = false;
        QByteArray bytes;
        Time delay{0};   // since the record before it, as traced
        int line = 0;    // in the trace, from 1
        QByteArray text; // the record as the trace has it
    };

    enum class State { Playing, Played, Differs, TimedOut };

    // Reads the trace at `path` and keeps the records of `port` (empty: the one port the trace
    // has bytes of). Throws Error.
    static QList<Record> load(const QString &path, const QString &port = {});
    // The same from the trace's text.
    static QList<Record> parse(const QByteArray &trace, const QString &port = {});

    // The replay starts at `now`: the first record's delay counts from there.
    TraceReplay(QList<Record> records, Time now);

    // Bytes from the updater.
    void received(QByteArrayView bytes, Time now);
    // The device's bytes due by `now`, in order; also sees a timeout.
    QByteArray takeDue(Time now);
    // When takeDue() next has something to do.
    std::optional<Time> nextDue() const;

    State state() const { return m_state; }
    // Why the replay failed (Differs, TimedOut); empty otherwise.
    const QString &failure() const { return m_failure; }
    // Bytes of the updater matched so far.
    qint64 matched() const { return m_offset; }

private:
    // Takes the records that are due or complete.
    void advance(Time now);

    QList<Record> m_records;
    qsizetype m_index = 0;    // the record being played
    qsizetype m_inRecord = 0; // bytes of an expected record matched so far
    Time m_recordStart;       // when the record before the current one was done
    Time m_lastProgress;      // the last byte matched, or the current record's start
    QByteArray m_pending;     // the updater's bytes not compared yet
    qint64 m_offset = 0;      // the updater's bytes matched, in all
    State m_state = State::Playing;
    QString m_failure;
};

} // namespace vostrel
