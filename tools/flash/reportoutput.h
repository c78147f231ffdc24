// Where vostrel-flash's report goes, behind one interface: a terminal (lines redrawn in place,
// TerminalOutput), a pipe or file (plain lines, PlainOutput) or a script (--json, JsonOutput). The
// report (FlashReport) keeps what each port's line says and tells its output what happened; each
// output decides how much of it to write and how.
#pragma once

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QVariant>

#include <functional>

namespace vostrel {

// How the update of one port ended.
struct FlashResult
{
    enum class Outcome { Updated, Failed, Incomplete };
    QString port;
    Outcome outcome = Outcome::Failed;
    QString reason;
    double seconds = 0;
    // The adapter, where the system tells it.
    QString serial{};
    QString location{};
};

// One port's line as the report keeps it.
struct ReportLine
{
    QString port;
    QString state; // what the line says now
    int done = 0;  // blocks acknowledged ...
    int total = 0; // ... of the image
    // The state is why the update ended (failed or incomplete): a long one continues on the
    // next row instead of squeezing every line.
    bool reason = false;

    // The whole percent of the image acknowledged.
    int percent() const { return total > 0 ? int(qint64(done) * 100 / total) : 0; }
    QString serial{};
    QString location{};
};

// Everything the report keeps: the ports' lines and, for a station, its running counts.
struct ReportModel
{
    QList<ReportLine> lines;
    bool station = false;
    int updated = 0;
    int failed = 0;
    int incomplete = 0;
};

using ReportFields = QList<QPair<QString, QVariant>>;

// Something that happened to a port; the line in the model says it already.
struct PortEvent
{
    const char *name = nullptr; // the event's name in JSON
    ReportFields fields;        // its fields besides the port, the adapter and the time
    bool progress = false;      // a block went through: outputs write only some of these
    // A plain line's text, when it is not the line's state.
    QString plainText{};
};

// A download as it goes.
struct DownloadState
{
    QString source;
    qint64 received = 0;
    qint64 total = -1;      // -1: the server did not say
    qint64 elapsedMs = 0;   // since the start
    qint64 idleMs = 0;      // since the last byte (or the start)
    bool connecting = true; // no byte of the body yet
};

// Notices that belong to no port: what a station watches, warnings and errors (which also go to
// standard error).
enum class Notice { Watching, Warning, Error };

// The progress step (a percent, a tenth) last told for each line, so that a line is told once per
// step rather than once per block. A line not seen yet has told nothing.
class ProgressSteps
{
public:
    // True when `step` is not the one last told for the line; it becomes the last told.
    bool advance(int index, int step)
    {
        grow(index);
        if (m_steps[index] == step)
            return false;
        m_steps[index] = step;
        return true;
    }
    // The line starts over: a new device on it.
    void forget(int index)
    {
        grow(index);
        m_steps[index] = None;
    }

private:
    static constexpr int None = -1;
    void grow(int index)
    {
        if (index >= m_steps.size())
            m_steps.resize(index + 1, None);
    }

    QList<int> m_steps;
};

class ReportOutput
{
public:
    virtual ~ReportOutput() = default;

    virtual void firmware(qint64 blocks, const QString &source, const QString &sha256) = 0;
    // The download, when it starts, as bytes come and now and then while none do.
    virtual void download(const DownloadState &state) = 0;
    virtual void notice(Notice kind, const QString &text, const ReportFields &fields) = 0;
    // Lines were added to the model (all at once for a rack, one by one for a station).
    virtual void linesChanged() {}
    virtual void portEvent(int index, const PortEvent &event) = 0;
    // A station's counts changed.
    virtual void countsChanged() {}
    virtual void summary(const QList<FlashResult> &results, bool interrupted) = 0;
    // Writes what is due now (a terminal's frame); called after every event and on a timer.
    virtual void flush() {}
};

} // namespace vostrel
