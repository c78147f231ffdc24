/*
 * Writes the report as JSON lines: each call builds an object that starts from eventObject(), and
 * line() makes it one line of text for the output. Port events read the port's current state from
 * the shared ReportModel, so the model must be up to date before portEvent() is called. Download
 * and progress calls may come far more often than lines are wanted; the last steps written are
 * remembered and calls that bring nothing new are dropped.
 */
#include "flash/jsonoutput.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {
constexpr char DownloadConnecting[] = "connecting";
constexpr char DownloadReceiving[] = "receiving";

// Milliseconds stay as decimals: 1234 becomes 1.234.
double secondsOf(qint64 ms)
{
    return std::round(double(ms)) / 1000.0;
}

} // namespace

// The clock behind each port event's "time" starts here. The model and the output are references
// and must outlive this object.
JsonOutput::JsonOutput(const ReportModel &model, QIODevice &out) : m_model(model), m_out(out)
{
    m_clock.start();
}

// Compact JSON has no line breaks and escapes those inside strings, so the newline added here is
// the only one and a reader can split on it.
QByteArray JsonOutput::line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

void JsonOutput::write(const QJsonObject &object)
{
    m_out.write(line(object));
}

QJsonObject JsonOutput::eventObject(ReportEvent event)
{
    return {{QStringLiteral("event"), QLatin1String(eventName(event))}};
}

void JsonOutput::firmware(const FirmwareFacts &firmware)
{
    QJsonObject object = eventObject(ReportEvent::Firmware);
    object.insert(QStringLiteral("blocks"), firmware.blocks);
    object.insert(QStringLiteral("source"), firmware.source);
    object.insert(QStringLiteral("sha256"), firmware.sha256);
    object.insert(QStringLiteral("block_timeout_ms"), firmware.blockTimeoutMs);
    object.insert(QStringLiteral("tries"), firmware.tries);
    write(object);
}

void JsonOutput::download(const DownloadState &state)
{
    // The start and the first byte; then whenever a whole percent (or 64 KiB) more came, or a
    // wait grew by a step.
    const qint64 step =
        state.total > 0 ? state.received * 100 / state.total : state.received / DownloadUnknownStep;
    // Without this reset a second wait would stay silent until it grew longer than the first.
    if (state.idleMs < m_lastIdleMs)
        m_idleStep = 0; // bytes came: a new wait
    m_lastIdleMs = state.idleMs;
    // Whole steps of waiting: 4999 ms gives 0, 5000 gives 1, 12000 gives 2.
    const qint64 idleStep = state.idleMs / DownloadIdleStepMs;
    const bool first = m_downloadStep < 0;
    // A change of `connecting` is written even within the same step; that is how the first byte
    // gets its line. The values below are stored only when a line is written, so small gains add
    // up: of 200000 bytes, 1999 is still step 0 and 2000 is step 1.
    if (!first && step == m_downloadStep && state.connecting == m_connecting &&
        idleStep <= m_idleStep)
        return;
    m_downloadStep = step;
    m_idleStep = idleStep;
    m_connecting = state.connecting;
    QJsonObject object = eventObject(ReportEvent::Download);
    object.insert(QStringLiteral("source"), state.source);
    object.insert(QStringLiteral("state"),
                  QLatin1String(state.connecting ? DownloadConnecting : DownloadReceiving));
    object.insert(QStringLiteral("received"), state.received);
    object.insert(QStringLiteral("total"), state.total);
    object.insert(QStringLiteral("seconds"), secondsOf(state.elapsedMs));
    object.insert(QStringLiteral("idle"), secondsOf(state.idleMs));
    write(object);
}

// Fields go in after "event", so a field with that key would replace it.
QByteArray JsonOutput::noticeLine(ReportEvent kind, const ReportFields &fields)
{
    QJsonObject object = eventObject(kind);
    for (const auto &[key, value] : fields)
        object.insert(key, QJsonValue::fromVariant(value));
    return line(object);
}

// The text is left out; a script sees only what is in `fields`.
void JsonOutput::notice(ReportEvent kind, const QString &, const ReportFields &fields)
{
    m_out.write(noticeLine(kind, fields));
}

void JsonOutput::portEvent(int index, const PortEvent &event)
{
    const ReportLine &line = m_model.lines[index];
    if (event.kind == ReportEvent::Progress) {
        // One object per whole percent, not per block; the first block and the last always.
        const bool newPercent = m_percent.advance(index, line.percent());
        // Block 0 and the last block pass even if their percent was already written, so a script
        // sees both the start and the end.
        if (!newPercent && line.done != 0 && line.done != line.total)
            return;
    } else if (event.kind == ReportEvent::Attached) {
        // A newly attached adapter starts its percents afresh, not from those of the one before it
        // on this line.
        m_percent.forget(index);
    }
    QJsonObject object{{QStringLiteral("port"), line.port},
                       {QStringLiteral("serial"), line.serial},
                       {QStringLiteral("location"), line.location},
                       {QStringLiteral("event"), QLatin1String(eventName(event.kind))},
                       {QStringLiteral("time"), secondsOf(m_clock.elapsed())}};
    for (const auto &[key, value] : event.fields)
        object.insert(key, QJsonValue::fromVariant(value));
    write(object);
}

void JsonOutput::summary(const QList<UpdateResult> &results, bool interrupted)
{
    QJsonArray ports;
    for (const UpdateResult &r : results)
        ports.append(QJsonObject{{QStringLiteral("port"), r.port},
                                 {QStringLiteral("serial"), r.serial},
                                 {QStringLiteral("location"), r.location},
                                 {QStringLiteral("result"), outcomeName(r.outcome)},
                                 {QStringLiteral("reason"), r.reason},
                                 {QStringLiteral("acknowledged"), r.acknowledged},
                                 {QStringLiteral("total"), r.total},
                                 {QStringLiteral("seconds"), std::round(r.seconds * 1000) / 1000}});
    // The cast to qint64 picks one QJsonValue constructor; count_if's own type can be ambiguous
    // there. An outcome outside the three counted below would show only in "total".
    const auto count = [&results](UpdateOutcome outcome) {
        return qint64(
            std::count_if(results.begin(), results.end(),
                          [outcome](const UpdateResult &r) { return r.outcome == outcome; }));
    };
    QJsonObject object = eventObject(ReportEvent::Summary);
    object.insert(QStringLiteral("ports"), ports);
    object.insert(QStringLiteral("updated"), count(UpdateOutcome::Updated));
    object.insert(QStringLiteral("failed"), count(UpdateOutcome::Failed));
    object.insert(QStringLiteral("incomplete"), count(UpdateOutcome::Incomplete));
    object.insert(QStringLiteral("total"), qint64(results.size()));
    object.insert(QStringLiteral("interrupted"), interrupted);
    write(object);
}

} // namespace vostrel
