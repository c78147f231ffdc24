// The words vostrel-flash's report is made of, shared by the report and its outputs: what can
// happen (ReportEvent, with the one table of the names a script reads), how an update ends
// (UpdateOutcome, UpdateResult), and what the report keeps of each port's line (ReportModel).
// The outputs know these and nothing of the report itself.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <optional>

namespace vostrel {

// Everything the report tells, in the order a run meets it.
enum class ReportEvent {
    // Before the ports, and notices that belong to no port.
    Download,
    Firmware,
    Watching,
    Warning,
    Error,
    Interrupted,
    // A port's update.
    PortBusy,
    Opened,
    ProbeReply,
    WaitingBootloader,
    Bootloader,
    Progress,
    Retry,
    Done,
    Failed,
    Incomplete,
    // A port's check (--check): what answered there.
    Checked,
    // A station's adapters come and go.
    Attached,
    Detached,
    // Last of all.
    Summary,
};

// The event's name, as the "event" field of --json carries it.
const char *eventName(ReportEvent event);

// The firmware and how it is sent, told before any port is opened.
struct FirmwareFacts
{
    qint64 blocks = 0;
    QString source;
    QString sha256;         // of the image, in hex
    int blockTimeoutMs = 0; // how long a block's answer may take
    int tries = 0;          // sends of a block, and of the end, before the update fails
};

// How the update of one port ended.
enum class UpdateOutcome { Updated, Failed, Incomplete };

// The outcome's name, in the summary and the log.
QString outcomeName(UpdateOutcome outcome);

// One port's update as it ended.
struct UpdateResult
{
    QString port;
    UpdateOutcome outcome = UpdateOutcome::Failed;
    QString reason;
    double seconds = 0;
    // How far the transfer got: blocks the device acknowledged, of the image's.
    int acknowledged = 0;
    int total = 0;
    // The adapter, where the system tells it.
    QString serial{};
    QString location{};
};

// One port's line as the report keeps it.
struct ReportLine
{
    QString port;
    QString state;                      // what the line says now
    int done = 0;                       // blocks acknowledged ...
    int total = 0;                      // ... of the image
    std::optional<ReportEvent> event{}; // what set the state; none yet
    QString serial{};
    QString location{};

    // The whole percent of the image acknowledged.
    int percent() const { return total > 0 ? int(qint64(done) * 100 / total) : 0; }
};

// Everything the report keeps: the ports' lines and, for a station, its running counts.
struct ReportModel
{
    QList<ReportLine> lines;
    bool station = false;
    // A station's: what runs (which station, which firmware, which ports), above its count.
    QString header;
    int updated = 0;
    int failed = 0;
    int incomplete = 0;
};

using ReportFields = QList<QPair<QString, QVariant>>;

// Something that happened to a port; the line in the model says it already.
struct PortEvent
{
    ReportEvent kind = ReportEvent::Opened;
    ReportFields fields; // besides the port, the adapter and the time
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

} // namespace vostrel
