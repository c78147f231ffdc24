/*
 * Keeps the state of an update's display and passes each change to one output, chosen at
 * construction. A port event first updates its line in the shared model, which the output was
 * given, and then reaches the output with its fields. Outside text is escaped or cut on its way
 * in, so model and outputs hold it ready to show. Two timers drive the rest: one redraws a
 * terminal, the other repeats a running download's state. firmware() has to come before
 * watching(), whose header quotes it, and summary() comes last because it stops the redraws.
 */
#include "flash/flashreport.h"

#include "flash/jsonoutput.h"
#include "flash/plainoutput.h"
#include "flash/terminaloutput.h"
#include "text/showntext.h"

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {
// What a notice says, in its JSON object.
constexpr char MessageField[] = "message";

QString secondsText(double s)
{
    return QString::number(s, 'f', 1);
}

// Rounds to whole milliseconds for the JSON numbers, so 12.34567 becomes 12.346, where
// secondsText() would show 12.3.
double milliRounded(double s)
{
    return std::round(s * 1000) / 1000;
}

// The most blocks an image has (1 MiB in blocks of 128 bytes), for the longest progress state.
constexpr int MostBlocks = 8192;

// The columns that the states of an update that runs need, up to its end: a terminal keeps them
// for these where its width allows, so that they never wrap.
int runningStateWidth()
{
    // The placeholders are filled with the largest block count, so the sending state is measured
    // at its widest, 26 characters. The longest here is the bootloader's request, at 37, which
    // becomes the result. A new state of a running update belongs in this list, or its text may be
    // wider than the columns kept for it. States that carry a reason are left out, as their length
    // has no such bound.
    const QString states[] = {
        QString::fromLatin1(FlashReport::StateWaiting),
        QString::fromLatin1(FlashReport::StateOpened),
        QString::fromLatin1(FlashReport::StateProbeReply),
        QString::fromLatin1(FlashReport::StateWaitingBootloader),
        QString::fromLatin1(FlashReport::StateBootloader),
        QString::fromLatin1(FlashReport::StateSending).arg(MostBlocks).arg(MostBlocks),
        QString::fromLatin1(FlashReport::StateNoDevice),
    };
    qsizetype width = 0;
    for (const QString &state : states)
        width = std::max(width, state.size());
    return int(width);
}

} // namespace

FlashReport::FlashReport(Mode mode, QIODevice &out, QSize terminal, QObject *parent)
    : QObject(parent), m_mode(mode)
{
    m_clock.start();
    // The clock is read through a function so that setClock() can replace it; the download's times
    // all come from here and must share one clock.
    m_now = [this] { return m_clock.elapsed(); };
    switch (mode) {
    case Mode::Terminal: {
        auto output = std::make_unique<TerminalOutput>(m_model, out, terminal, runningStateWidth());
        // The raw pointer is taken before ownership moves to m_output. It stays null in the other
        // modes, and the rest of the class tests it to know whether there is a terminal.
        m_terminal = output.get();
        m_output = std::move(output);
        break;
    }
    case Mode::Plain:
        m_output = std::make_unique<PlainOutput>(m_model, out);
        break;
    case Mode::Json:
        m_output = std::make_unique<JsonOutput>(m_model, out);
        break;
    }
    // Only the interval is set here. The redraw timer is started later, and only for a terminal,
    // once there is a download, a port or a count to draw.
    m_redraw.setInterval(TerminalOutput::RedrawIntervalMs);
    connect(&m_redraw, &QTimer::timeout, this, &FlashReport::flush);
    m_downloadTick.setInterval(DownloadTickMs);
    connect(&m_downloadTick, &QTimer::timeout, this, &FlashReport::tellDownload);
}

FlashReport::~FlashReport() = default;

void FlashReport::setTerminalSize(QSize terminal)
{
    if (m_terminal)
        m_terminal->setSize(terminal);
}

void FlashReport::setTerminalSizeSource(std::function<QSize()> source)
{
    if (m_terminal)
        m_terminal->setSizeSource(std::move(source));
}

void FlashReport::flush()
{
    m_output->flush();
}

// ---- Before the ports ------------------------------------------------------------------------

QString FlashReport::shown(const QString &text) const
{
    return shownText(text, ShownTextMaxLength, m_mode != Mode::Json);
}

QStringList FlashReport::shown(const QStringList &texts) const
{
    QStringList out;
    for (const QString &text : texts)
        out.append(shown(text));
    return out;
}

void FlashReport::firmware(const FirmwareFacts &firmware)
{
    // Ends a running download's display first, so that the firmware's facts don't land in the
    // middle of it. Does nothing when the firmware was not downloaded.
    downloadEnded();
    m_firmware = firmware;
    // The copy is kept with its source already escaped, because watching() puts it into the header
    // as it is.
    m_firmware.source = shown(firmware.source);
    m_output->firmware(m_firmware);
}

void FlashReport::downloadStarted(const QString &source)
{
    // A fresh state drops the counts of an earlier download. Both times start equal, so idle time
    // runs from the start until the first byte arrives.
    m_download = DownloadState{shown(source)};
    m_downloadStartedAt = m_lastByteAt = m_now();
    m_downloadTick.start();
    m_output->download(m_download);
    if (m_terminal)
        m_redraw.start();
}

void FlashReport::downloadProgress(qint64 received, qint64 total)
{
    // The active tick timer doubles as the sign that a download is running, so progress reported
    // before its start or after its end is dropped.
    if (!m_downloadTick.isActive())
        return;
    // Only a growing count resets the idle time; a repeated report of the same count leaves it
    // running. The comparison needs the old count, so it must stay before the assignment below.
    if (received > m_download.received)
        m_lastByteAt = m_now();
    // Once bytes have arrived this stays false, even if a later report says 0.
    m_download.connecting = m_download.connecting && received == 0;
    m_download.received = received;
    m_download.total = total;
    tellDownload();
}

void FlashReport::tellDownload()
{
    const qint64 now = m_now();
    // With a start at 1000, the last byte at 4000 and the clock now at 6500, elapsed is 5500 ms
    // and idle 2500 ms.
    m_download.elapsedMs = now - m_downloadStartedAt;
    m_download.idleMs = now - m_lastByteAt;
    m_output->download(m_download);
}

void FlashReport::downloadEnded()
{
    // Returning here matters to error(), which calls this at any time: without a running download
    // the redraw timer belongs to the ports' lines and must keep going.
    if (!m_downloadTick.isActive())
        return;
    m_downloadTick.stop();
    m_redraw.stop();
    if (m_terminal)
        m_terminal->endDownload();
}

void FlashReport::watching(const QString &station, const QStringList &given)
{
    const QStringList ports = shown(given);
    // All four values are given to one arg() call, which replaces them in a single pass. Chained
    // calls would take a %1 inside a station name or source for a placeholder.
    m_model.header =
        QString::fromLatin1(HeaderText)
            .arg(shown(station), m_firmware.source, m_firmware.sha256.left(HeaderShaDigits),
                 ports.isEmpty() ? QString::fromLatin1(HeaderEveryText)
                                 : ports.join(QStringLiteral(", ")));
    m_output->notice(
        ReportEvent::Watching,
        ports.isEmpty()
            ? QString::fromLatin1(WatchingEveryText)
            : QString::fromLatin1(WatchingPortsText).arg(ports.join(QStringLiteral(", "))),
        {{QStringLiteral("station"), shown(station)}, {QStringLiteral("ports"), ports}});
}

QByteArray FlashReport::jsonNotice(ReportEvent kind, const QString &text)
{
    // Needs no report object. The text is used as given, without the shortening that notice()
    // applies.
    return JsonOutput::noticeLine(kind, {{QLatin1String(MessageField), text}});
}

void FlashReport::notice(ReportEvent kind, const QString &message)
{
    const QString text = shown(message);
    m_output->notice(kind, text, {{QLatin1String(MessageField), text}});
}

void FlashReport::warning(const QString &text)
{
    notice(ReportEvent::Warning, text);
}

void FlashReport::error(const QString &text)
{
    downloadEnded();
    notice(ReportEvent::Error, text);
}

void FlashReport::interrupted(const QString &text)
{
    notice(ReportEvent::Interrupted, text);
}

// ---- The ports' lines ------------------------------------------------------------------------

void FlashReport::setPorts(const QStringList &ports)
{
    // Replaces all lines, so indexes handed out earlier lose their meaning. From here on a port's
    // index is its position in `ports`.
    m_model.lines.clear();
    for (const QString &port : ports)
        m_model.lines.append({shown(port), QString::fromLatin1(StateWaiting)});
    m_output->linesChanged();
    if (m_terminal)
        m_redraw.start();
}

void FlashReport::setAdapter(int index, const QString &serial, const QString &location)
{
    // An index without a line is ignored here, as in the other methods that take one.
    if (index < 0 || index >= m_model.lines.size())
        return;
    m_model.lines[index].serial = shown(serial);
    m_model.lines[index].location = shown(location);
    m_output->linesChanged();
}

void FlashReport::setCounts(int updated, int failed, int incomplete)
{
    m_model.station = true;
    m_model.updated = updated;
    m_model.failed = failed;
    m_model.incomplete = incomplete;
    m_output->countsChanged();
    // Starting an active timer would restart its interval, and counts that change quickly could
    // then hold back the next frame.
    if (m_terminal && !m_redraw.isActive())
        m_redraw.start();
}

int FlashReport::addPort(const QString &port)
{
    ReportLine line;
    line.port = shown(port);
    line.state = QString::fromLatin1(StateNoDevice);
    m_model.lines.append(line);
    // The counts are unchanged; the call is made to mark the model as a station's and to get a
    // terminal's redraws going.
    setCounts(m_model.updated, m_model.failed, m_model.incomplete);
    m_output->linesChanged();
    return int(m_model.lines.size()) - 1;
}

// The single way a port's event reaches the model and the output. `state` and the fields are
// stored and passed on as they are, so callers must run outside text through shown() first. The
// model is updated before the output is told, so that an output reading the line finds the new
// state.
void FlashReport::portEvent(int index, ReportEvent kind, const QString &state,
                            const ReportFields &fields, const QString &plainText)
{
    if (index < 0 || index >= m_model.lines.size())
        return;
    m_model.lines[index].state = state;
    m_model.lines[index].event = kind;
    m_output->portEvent(index, PortEvent{kind, fields, plainText});
}

void FlashReport::attached(int index, const QString &serial, const QString &location)
{
    if (index < 0 || index >= m_model.lines.size())
        return;
    ReportLine &line = m_model.lines[index];
    line.serial = shown(serial);
    line.location = shown(location);
    // Clears the previous device's progress, which detached() leaves in place after a failure.
    line.done = 0;
    line.total = 0;
    m_output->linesChanged();
    // Each part brings its own leading comma, so missing ones leave no gap: serial A1 at 1-2 gives
    // "adapter plugged in, serial A1, USB 1-2", and with neither known the text is just "adapter
    // plugged in".
    const QString identity =
        (serial.isEmpty() ? QString() : QString::fromLatin1(AttachedSerial).arg(line.serial)) +
        (location.isEmpty() ? QString() : QString::fromLatin1(AttachedLocation).arg(line.location));
    portEvent(index, ReportEvent::Attached, QString::fromLatin1(StateAttached).arg(identity));
}

void FlashReport::detached(int index)
{
    if (index < 0 || index >= m_model.lines.size())
        return;
    ReportLine &line = m_model.lines[index];
    // A socket whose device failed says so, and why, until the next device is plugged in: the
    // technician who comes back to the station sees which one to look at.
    const bool keep = line.event == ReportEvent::Failed || line.event == ReportEvent::Incomplete;
    if (!keep) {
        line.done = 0;
        line.total = 0;
    }
    const QString noDevice = QString::fromLatin1(StateNoDevice);
    // The event recorded on the line becomes Detached here, which is why `keep` had to be worked
    // out before. The plain text says that the socket is empty even when the line keeps its
    // failure.
    portEvent(index, ReportEvent::Detached, keep ? line.state : noDevice, {}, noDevice);
}

void FlashReport::portBusy(int index, const QString &reason)
{
    const QString text = shown(reason);
    portEvent(index, ReportEvent::PortBusy, QString::fromLatin1(StatePortBusy).arg(text),
              {{QStringLiteral("reason"), text}});
}

void FlashReport::opened(int index)
{
    portEvent(index, ReportEvent::Opened, QString::fromLatin1(StateOpened));
}

void FlashReport::probeReply(int index)
{
    portEvent(index, ReportEvent::ProbeReply, QString::fromLatin1(StateProbeReply));
}

void FlashReport::waitingBootloader(int index)
{
    portEvent(index, ReportEvent::WaitingBootloader, QString::fromLatin1(StateWaitingBootloader));
}

void FlashReport::bootloader(int index)
{
    portEvent(index, ReportEvent::Bootloader, QString::fromLatin1(StateBootloader));
}

void FlashReport::progress(int index, int done, int total)
{
    if (index < 0 || index >= m_model.lines.size())
        return;
    ReportLine &line = m_model.lines[index];
    line.done = done;
    line.total = total;
    // The state names the block on its way, the fields the blocks finished: with 0 of 100 done it
    // says block 1 of 100, and with 100 done the minimum keeps it from saying 101.
    portEvent(index, ReportEvent::Progress,
              QString::fromLatin1(StateSending).arg(std::min(done + 1, total)).arg(total),
              {{QStringLiteral("blocks"), done}, {QStringLiteral("total"), total}},
              QString::fromLatin1(PlainProgress).arg(line.percent()).arg(done).arg(total));
}

void FlashReport::retry(int index, const QString &text, int block, int attempt, int maxTries,
                        bool rejected)
{
    portEvent(
        index, ReportEvent::Retry, shown(text),
        {{QStringLiteral("block"), block},
         {QStringLiteral("try"), attempt},
         {QStringLiteral("of"), maxTries},
         {QStringLiteral("cause"), QString::fromLatin1(rejected ? CauseRejected : CauseNoAnswer)}});
}

void FlashReport::ended(int index, const UpdateResult &result)
{
    const double seconds = milliRounded(result.seconds);
    switch (result.outcome) {
    case UpdateOutcome::Updated: {
        // People read one decimal, while the JSON field has milliseconds. At a station the text is
        // wrapped once more, as in "updated in 12.3 s - unplug".
        const QString state = QString::fromLatin1(StateUpdated).arg(secondsText(result.seconds));
        portEvent(index, ReportEvent::Done,
                  m_model.station ? QString::fromLatin1(StateUnplug).arg(state) : state,
                  {{QStringLiteral("seconds"), seconds}});
        return;
    }
    case UpdateOutcome::Failed:
    case UpdateOutcome::Incomplete:
        break;
    }
    const bool failed = result.outcome == UpdateOutcome::Failed;
    const QString reason = shown(result.reason);
    // Why, how far the transfer got, and how long it took.
    portEvent(index, failed ? ReportEvent::Failed : ReportEvent::Incomplete,
              QString::fromLatin1(failed ? StateFailed : StateIncomplete).arg(reason),
              {{QStringLiteral("reason"), reason},
               {QStringLiteral("acknowledged"), result.acknowledged},
               {QStringLiteral("total"), result.total},
               {QStringLiteral("seconds"), seconds}});
}

void FlashReport::summary(const QList<UpdateResult> &results, bool interrupted)
{
    // Redraws stop before the last flush, so no later frame can be drawn over the summary table.
    m_redraw.stop();
    downloadEnded();
    m_output->flush();
    // Works on a copy, since the caller's results hold the raw texts.
    QList<UpdateResult> told = results;
    for (UpdateResult &result : told) {
        result.port = shown(result.port);
        result.reason = shown(result.reason);
        result.serial = shown(result.serial);
        result.location = shown(result.location);
    }
    m_output->summary(told, interrupted);
}

} // namespace vostrel
