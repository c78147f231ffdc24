// LineTrace: the trace of the serial lines (--trace FILE), so that one field report shows what a
// real device said. One JSON object per line: every write and read on a line as it happened, and
// the line's events (opened, closed, lost, the session's phases), the program's version and command
// line first. Several lines share one trace, each record naming its port. Written as the log is,
// whole lines appended (never a half record) once the driver has served the line, and bounded:
// past its limit the trace says it stopped and takes nothing more. It holds only what went over the
// wire and the line's events: never the passphrase, nor of the firmware more than its blocks on the
// line.
#pragma once

#include "files/appendfile.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace vostrel {

class LineTrace
{
public:
    // The trace cannot be opened: the message says which file and why.
    class Error : public std::runtime_error
    {
    public:
        explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    };

    static constexpr int DefaultMaxMiB = 64;

    // The fields of a record.
    static constexpr char FieldTime[] = "t"; // seconds since the program started (steady clock)
    static constexpr char FieldPort[] = "port";
    static constexpr char FieldDirection[] = "dir"; // tx (written) or rx (read)
    static constexpr char FieldHex[] = "hex";
    static constexpr char FieldText[] = "text"; // printable ASCII, other bytes as "."
    static constexpr char FieldEvent[] = "event";
    static constexpr char Written[] = "tx";
    static constexpr char Read[] = "rx";
    // Events.
    static constexpr char EventStart[] = "start";            // program, version, arguments
    static constexpr char EventOpened[] = "opened";          // device, line, serial, location
    static constexpr char EventOpenFailed[] = "open-failed"; // reason
    static constexpr char EventClosed[] = "closed";
    // The line hung up or its device went away (the adapter pulled): "reason".
    static constexpr char EventLost[] = "lost";
    static constexpr char EventLineError[] = "line-error"; // the line failed otherwise: "reason"
    static constexpr char EventPhase[] = "phase";          // the session's phase: "phase"
    static constexpr char EventRetry[] = "retry";          // a block goes again: block, try, cause
    static constexpr char EventFinished[] = "finished";    // the update's outcome
    static constexpr char EventChecked[] = "checked";      // what a check found
    static constexpr char EventStopped[] = "stopped";      // the limit was reached: "reason"
    static constexpr char EventDropped[] = "dropped";      // rx that came before a write

    static constexpr char OpenFailedText[] = "cannot open the trace %1: %2";
    static constexpr char WriteFailedText[] = "cannot write the trace %1: %2; the trace stops";
    static constexpr char LimitText[] = "the trace reached its limit of %1 MiB";

    // The printable form of the bytes: ASCII 32 to 126 as they are, any other byte as '.'.
    static QByteArray printable(QByteArrayView bytes);
    // Seconds since the program started, on the steady clock.
    static double secondsSinceStart();

    using Fields = QList<QPair<const char *, QJsonValue>>;

    // Opens `path` for appending (as the log is opened) and writes the start record: the
    // program's name, version and command line. Throws Error.
    LineTrace(const QString &path, int maxMiB, const QString &program, const QString &version,
              const QStringList &arguments);
    ~LineTrace();
    LineTrace(const LineTrace &) = delete;
    LineTrace &operator=(const LineTrace &) = delete;

    QString path() const { return m_path; }
    // Whether the trace takes no more records: it reached its limit, or could not be written.
    bool hasStopped() const { return m_stopped; }
    // Why the trace could not be written; empty while it could.
    const QString &failure() const { return m_failure; }

    void written(const QString &port, QByteArrayView bytes);
    // `dropped`: bytes the updater read and set aside unseen, as they came before its next write.
    void read(const QString &port, QByteArrayView bytes, bool dropped = false);
    // A line's event (`port` empty: the program's); its fields follow the time and the port.
    void event(const QString &port, const char *name, const Fields &fields = {});

    // Records are kept until flush(), so that a driver writes them after it has served the line;
    // flush() appends them at once, whole lines, the events among them on the disk before it
    // returns. The destructor flushes too.
    void flush();

private:
    void append(const QByteArray &record, AppendFile::Durability durability);
    void bytes(const QString &port, const char *direction, QByteArrayView bytes, bool dropped,
               double t);
    QByteArray head(const QString &port, double t);

    QString m_path;
    std::optional<AppendFile> m_file;
    qint64 m_limit;
    qint64 m_size = 0;
    bool m_stopped = false;
    int m_maxMiB;
    QString m_failure;
    QByteArray m_pending; // records not yet appended
    bool m_pendingOnDisk = false;
    // The last port's name as a JSON string: a rack's records mostly name the port before.
    QString m_lastPort;
    QByteArray m_lastPortJson;
};

} // namespace vostrel
