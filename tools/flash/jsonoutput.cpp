#include "flash/jsonoutput.h"

#include "flash/flashreport.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {
constexpr char DownloadConnecting[] = "connecting";
constexpr char DownloadReceiving[] = "receiving";

double secondsOf(qint64 ms)
{
    return std::round(double(ms)) / 1000.0;
}

} // namespace

JsonOutput::JsonOutput(const ReportModel &model, QIODevice &out) : m_model(model), m_out(out)
{
    m_clock.start();
}

void JsonOutput::write(const QJsonObject &object)
{
    m_out.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void JsonOutput::firmware(qint64 blocks, const QString &source, const QString &sha256)
{
    write({{QStringLiteral("event"), QLatin1String(FlashReport::EventFirmware)},
           {QStringLiteral("blocks"), blocks},
           {QStringLiteral("source"), source},
           {QStringLiteral("sha256"), sha256}});
}

void JsonOutput::download(const DownloadState &state)
{
    // The start and the first byte; then whenever a whole percent (or 64 KiB) more came, or a
    // wait grew by a step.
    const qint64 step =
        state.total > 0 ? state.received * 100 / state.total : state.received / DownloadUnknownStep;
    if (state.idleMs < m_lastIdleMs)
        m_idleStep = 0; // bytes came: a new wait
    m_lastIdleMs = state.idleMs;
    const qint64 idleStep = state.idleMs / DownloadIdleStepMs;
    const bool first = m_downloadStep < 0;
    if (!first && step == m_downloadStep && state.connecting == m_connecting &&
        idleStep <= m_idleStep)
        return;
    m_downloadStep = step;
    m_idleStep = idleStep;
    m_connecting = state.connecting;
    write({{QStringLiteral("event"), QLatin1String(FlashReport::EventDownload)},
           {QStringLiteral("source"), state.source},
           {QStringLiteral("state"),
            QLatin1String(state.connecting ? DownloadConnecting : DownloadReceiving)},
           {QStringLiteral("received"), state.received},
           {QStringLiteral("total"), state.total},
           {QStringLiteral("seconds"), secondsOf(state.elapsedMs)},
           {QStringLiteral("idle"), secondsOf(state.idleMs)}});
}

void JsonOutput::notice(Notice kind, const QString &, const ReportFields &fields)
{
    const char *name = kind == Notice::Watching  ? FlashReport::EventWatching
                       : kind == Notice::Warning ? FlashReport::EventWarning
                                                 : FlashReport::EventError;
    QJsonObject object{{QStringLiteral("event"), QLatin1String(name)}};
    for (const auto &[key, value] : fields)
        object.insert(key, QJsonValue::fromVariant(value));
    write(object);
}

void JsonOutput::portEvent(int index, const PortEvent &event)
{
    const ReportLine &line = m_model.lines[index];
    if (event.progress) {
        // One object per whole percent, not per block; the first block and the last always.
        const bool newPercent = m_percent.advance(index, line.percent());
        if (!newPercent && line.done != 0 && line.done != line.total)
            return;
    } else if (event.name == QLatin1String(FlashReport::EventAttached)) {
        m_percent.forget(index);
    }
    QJsonObject object{{QStringLiteral("port"), line.port},
                       {QStringLiteral("serial"), line.serial},
                       {QStringLiteral("location"), line.location},
                       {QStringLiteral("event"), QLatin1String(event.name)},
                       {QStringLiteral("time"), secondsOf(m_clock.elapsed())}};
    for (const auto &[key, value] : event.fields)
        object.insert(key, QJsonValue::fromVariant(value));
    write(object);
}

void JsonOutput::summary(const QList<FlashResult> &results, bool interrupted)
{
    QJsonArray ports;
    for (const FlashResult &r : results)
        ports.append(QJsonObject{{QStringLiteral("port"), r.port},
                                 {QStringLiteral("serial"), r.serial},
                                 {QStringLiteral("location"), r.location},
                                 {QStringLiteral("result"), FlashReport::resultName(r.outcome)},
                                 {QStringLiteral("reason"), r.reason},
                                 {QStringLiteral("seconds"), std::round(r.seconds * 1000) / 1000}});
    const auto count = [&results](FlashResult::Outcome outcome) {
        return qint64(
            std::count_if(results.begin(), results.end(),
                          [outcome](const FlashResult &r) { return r.outcome == outcome; }));
    };
    write({{QStringLiteral("event"), QLatin1String(FlashReport::EventSummary)},
           {QStringLiteral("ports"), ports},
           {QStringLiteral("updated"), count(FlashResult::Outcome::Updated)},
           {QStringLiteral("failed"), count(FlashResult::Outcome::Failed)},
           {QStringLiteral("incomplete"), count(FlashResult::Outcome::Incomplete)},
           {QStringLiteral("total"), qint64(results.size())},
           {QStringLiteral("interrupted"), interrupted}});
}

} // namespace vostrel
