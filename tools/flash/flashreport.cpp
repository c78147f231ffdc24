#include "flash/flashreport.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {
// ANSI: cursor up N lines; carriage return and erase the line; erase to the end of the screen.
constexpr char CursorUp[] = "\x1b[%1A";
constexpr char EraseLine[] = "\r\x1b[2K";
constexpr char EraseBelow[] = "\x1b[J";
constexpr char BarDone = '#';
constexpr char BarToDo = '-';
constexpr int SummaryGap = 2;

QString seconds(double s)
{
    return QString::number(s, 'f', 1);
}

int percentOf(int done, int total)
{
    return total > 0 ? int(qint64(done) * 100 / total) : 0;
}
} // namespace

FlashReport::FlashReport(Mode mode, QIODevice &out, QSize terminal, QObject *parent)
    : QObject(parent), m_mode(mode), m_out(out)
{
    setTerminalSize(terminal);
    m_clock.start();
    m_redraw.setInterval(RedrawIntervalMs);
    connect(&m_redraw, &QTimer::timeout, this, &FlashReport::flush);
}

FlashReport::~FlashReport() = default;

QString FlashReport::resultName(FlashResult::Outcome outcome)
{
    switch (outcome) {
    case FlashResult::Outcome::Updated:
        return QString::fromLatin1(ResultUpdated);
    case FlashResult::Outcome::Failed:
        return QString::fromLatin1(ResultFailed);
    case FlashResult::Outcome::Incomplete:
        return QString::fromLatin1(ResultIncomplete);
    }
    return {};
}

void FlashReport::setTerminalSize(QSize terminal)
{
    const int columns = terminal.width() > 0 ? terminal.width() : DefaultColumns;
    const int rows = std::max(terminal.height(), 0);
    if (columns == m_columns && rows == m_rows)
        return;
    m_columns = columns;
    m_rows = rows;
    m_dirty = true;
}

void FlashReport::setTerminalSizeSource(std::function<QSize()> source)
{
    m_sizeSource = std::move(source);
}

void FlashReport::writeText(const QString &text)
{
    m_out.write(text.toLocal8Bit());
}

void FlashReport::writePlainLine(const Line &line, const QString &text)
{
    writeText(line.port + QStringLiteral(": ") + text + u'\n');
}

bool FlashReport::plainLines() const
{
    return m_mode == Mode::Plain || (m_mode == Mode::Terminal && !m_framed);
}

bool FlashReport::frameFits() const
{
    // The cursor waits on the line below the frame: a frame as tall as the terminal scrolls it.
    return m_rows == 0 || frameLineCount() < m_rows;
}

void FlashReport::writeJson(const QJsonObject &object)
{
    m_out.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void FlashReport::firmware(qint64 blocks, const QString &source)
{
    if (m_mode == Mode::Json) {
        writeJson({{QStringLiteral("event"), QLatin1String(EventFirmware)},
                   {QStringLiteral("blocks"), blocks},
                   {QStringLiteral("source"), source}});
        return;
    }
    writeText(QString::fromLatin1(FirmwareText).arg(blocks).arg(source) + u'\n');
}

void FlashReport::setPorts(const QStringList &ports)
{
    m_lines.clear();
    m_portWidth = 0;
    for (const QString &port : ports) {
        m_lines.append({port, QString::fromLatin1(StateWaiting)});
        m_portWidth = std::max(m_portWidth, int(port.size()));
    }
    if (m_mode == Mode::Terminal) {
        m_framed = frameFits();
        if (m_framed)
            draw();
        m_redraw.start();
    }
}

void FlashReport::setAdapter(int index, const QString &serial, const QString &location)
{
    if (index < 0 || index >= m_lines.size())
        return;
    m_lines[index].serial = serial;
    m_lines[index].location = location;
    m_serialWidth = std::max(m_serialWidth, int(serial.size()));
    m_dirty = true;
}

void FlashReport::setCounts(int updated, int failed)
{
    m_station = true;
    m_updated = updated;
    m_failed = failed;
    if (m_mode == Mode::Terminal) {
        m_dirty = true;
        if (!m_redraw.isActive())
            m_redraw.start();
    }
}

int FlashReport::addPort(const QString &port)
{
    Line line;
    line.port = port;
    line.state = QString::fromLatin1(StateNoDevice);
    m_lines.append(line);
    m_portWidth = std::max(m_portWidth, int(port.size()));
    setCounts(m_updated, m_failed);
    return int(m_lines.size()) - 1;
}

void FlashReport::attached(int index, const QString &serial, const QString &location)
{
    if (index < 0 || index >= m_lines.size())
        return;
    setAdapter(index, serial, location);
    Line &line = m_lines[index];
    line.done = 0;
    line.total = 0;
    line.plainPercent = -1;
    const QString identity =
        (serial.isEmpty() ? QString() : QString::fromLatin1(AttachedSerial).arg(serial)) +
        (location.isEmpty() ? QString() : QString::fromLatin1(AttachedLocation).arg(location));
    writeEvent(index, EventAttached, QString::fromLatin1(StateAttached).arg(identity));
}

void FlashReport::detached(int index)
{
    if (index < 0 || index >= m_lines.size())
        return;
    m_lines[index].done = 0;
    m_lines[index].total = 0;
    writeEvent(index, EventDetached, QString::fromLatin1(StateNoDevice));
}

void FlashReport::writeEvent(int index, const char *name, const QString &state,
                             const QList<QPair<QString, QVariant>> &fields)
{
    if (index < 0 || index >= m_lines.size())
        return;
    Line &line = m_lines[index];
    line.state = state;
    switch (m_mode) {
    case Mode::Terminal:
    case Mode::Plain:
        if (plainLines())
            writePlainLine(line, state);
        else
            m_dirty = true;
        break;
    case Mode::Json: {
        QJsonObject object{
            {QStringLiteral("port"), line.port},
            {QStringLiteral("serial"), line.serial},
            {QStringLiteral("location"), line.location},
            {QStringLiteral("event"), QLatin1String(name)},
            {QStringLiteral("time"), std::round(double(m_clock.elapsed())) / 1000.0}};
        for (const auto &[key, value] : fields)
            object.insert(key, QJsonValue::fromVariant(value));
        writeJson(object);
        break;
    }
    }
}

void FlashReport::opened(int index)
{
    writeEvent(index, EventOpened, QString::fromLatin1(StateOpened));
}

void FlashReport::probeReply(int index)
{
    writeEvent(index, EventProbeReply, QString::fromLatin1(StateProbeReply));
}

void FlashReport::waitingBootloader(int index)
{
    writeEvent(index, EventWaitingBootloader, QString::fromLatin1(StateWaitingBootloader));
}

void FlashReport::bootloader(int index)
{
    writeEvent(index, EventBootloader, QString::fromLatin1(StateBootloader));
}

void FlashReport::progress(int index, int done, int total)
{
    if (index < 0 || index >= m_lines.size())
        return;
    Line &line = m_lines[index];
    const int percent = percentOf(done, total);
    const bool stepped = percentOf(line.done, line.total) != percent || line.total != total;
    line.done = done;
    line.total = total;
    const QString state =
        QString::fromLatin1(StateSending).arg(std::min(done + 1, total)).arg(total);
    switch (m_mode) {
    case Mode::Terminal:
    case Mode::Plain:
        line.state = state;
        if (!plainLines()) {
            m_dirty = true;
            break;
        }
        // Not every block: one line each PlainProgressStep percent.
        if (percent / PlainProgressStep != line.plainPercent / PlainProgressStep ||
            line.plainPercent < 0) {
            line.plainPercent = percent;
            writePlainLine(line,
                           QString::fromLatin1(PlainProgress).arg(percent).arg(done).arg(total));
        }
        break;
    case Mode::Json:
        // One object per whole percent, not per block.
        if (stepped || done == 0 || done == total)
            writeEvent(index, EventProgress, state,
                       {{QStringLiteral("blocks"), done}, {QStringLiteral("total"), total}});
        break;
    }
}

void FlashReport::retry(int index, const QString &text, int block, int attempt, int maxTries,
                        bool rejected)
{
    writeEvent(
        index, EventRetry, text,
        {{QStringLiteral("block"), block},
         {QStringLiteral("try"), attempt},
         {QStringLiteral("of"), maxTries},
         {QStringLiteral("cause"), QString::fromLatin1(rejected ? CauseRejected : CauseNoAnswer)}});
}

void FlashReport::done(int index, double secs)
{
    const QString state = QString::fromLatin1(StateUpdated).arg(seconds(secs));
    writeEvent(index, EventDone, m_station ? QString::fromLatin1(StateUnplug).arg(state) : state,
               {{QStringLiteral("seconds"), std::round(secs * 1000) / 1000}});
}

void FlashReport::failed(int index, const QString &reason, double secs)
{
    writeEvent(index, EventFailed, QString::fromLatin1(StateFailed).arg(reason),
               {{QStringLiteral("reason"), reason},
                {QStringLiteral("seconds"), std::round(secs * 1000) / 1000}});
}

void FlashReport::incomplete(int index, const QString &reason, double secs)
{
    writeEvent(index, EventIncomplete, QString::fromLatin1(StateIncomplete).arg(reason),
               {{QStringLiteral("reason"), reason},
                {QStringLiteral("seconds"), std::round(secs * 1000) / 1000}});
}

QString FlashReport::frameLine(const Line &line) const
{
    // The last column stays free: some terminals wrap a line that fills it.
    const int width = m_columns - 1;
    const QString percent = QStringLiteral("%1%").arg(percentOf(line.done, line.total), 3);
    // The port and, in a station, the adapter's serial number.
    const QString serial = m_serialWidth > 0 ? u' ' + line.serial : QString();
    QString port = line.port.leftJustified(m_portWidth) +
                   (m_serialWidth > 0 ? serial.leftJustified(m_serialWidth + 1) : QString());
    // Port, percentage and state first; the bar takes what is left, up to its full width.
    const auto withoutBar = [&] { return port + u' ' + percent + u' ' + line.state; };
    const int room = width - int(withoutBar().size()) - 3; // the brackets and a space
    if (room >= MinBarWidth) {
        const int barWidth = std::min(room, int(BarWidth));
        const int filled = line.total > 0 ? int(qint64(line.done) * barWidth / line.total) : 0;
        return port + QStringLiteral(" [") + QString(filled, QLatin1Char(BarDone)) +
               QString(barWidth - filled, QLatin1Char(BarToDo)) + QStringLiteral("] ") + percent +
               u' ' + line.state;
    }
    // Too narrow for a bar: the ports' column goes next, and what still does not fit is cut.
    if (withoutBar().size() > width)
        port = line.port + (line.serial.isEmpty() ? QString() : serial);
    QString text = withoutBar();
    if (text.size() > width)
        text.truncate(std::max(width, 0));
    return text;
}

QString FlashReport::countsLine() const
{
    QString text = QString::fromLatin1(CountsText).arg(m_updated).arg(m_failed);
    // The last column stays free, as on the ports' lines.
    if (text.size() > m_columns - 1)
        text.truncate(std::max(m_columns - 1, 0));
    return text;
}

void FlashReport::draw()
{
    QString frame;
    if (!m_frameLengths.isEmpty()) {
        // Climb over the frame on the screen. A terminal that became narrower re-wrapped its
        // lines, so each takes as many rows as it needs at the width now.
        int rows = 0;
        for (const int length : std::as_const(m_frameLengths))
            rows += std::max(1, (length + m_columns - 1) / m_columns);
        frame += QString::fromLatin1(CursorUp).arg(rows) + QLatin1String(EraseBelow);
    }
    m_frameLengths.clear();
    if (m_station) {
        const QString counts = countsLine();
        m_frameLengths.append(int(counts.size()));
        frame += QLatin1String(EraseLine) + counts + u'\n';
    }
    for (const Line &line : std::as_const(m_lines)) {
        const QString text = frameLine(line);
        m_frameLengths.append(int(text.size()));
        frame += QLatin1String(EraseLine) + text + u'\n';
    }
    writeText(frame);
    m_dirty = false;
}

void FlashReport::flush()
{
    if (m_mode != Mode::Terminal)
        return;
    if (m_sizeSource)
        setTerminalSize(m_sizeSource());
    const bool fits = frameFits();
    if (m_framed && !fits) {
        // Too short now: from here on plain lines, starting with where every port stands.
        m_framed = false;
        m_frameLengths.clear();
        for (const Line &line : std::as_const(m_lines))
            writePlainLine(line, line.state);
        return;
    }
    if (!m_framed && fits) {
        // Tall enough again: a new frame below the plain lines.
        m_framed = true;
        m_dirty = true;
    }
    if (m_framed && m_dirty)
        draw();
}

void FlashReport::summary(const QList<FlashResult> &results, bool interrupted)
{
    m_redraw.stop();
    flush();
    const auto updated = std::count_if(results.begin(), results.end(), [](const FlashResult &r) {
        return r.outcome == FlashResult::Outcome::Updated;
    });
    if (m_mode == Mode::Json) {
        QJsonArray ports;
        for (const FlashResult &r : results)
            ports.append(
                QJsonObject{{QStringLiteral("port"), r.port},
                            {QStringLiteral("serial"), r.serial},
                            {QStringLiteral("location"), r.location},
                            {QStringLiteral("result"), resultName(r.outcome)},
                            {QStringLiteral("reason"), r.reason},
                            {QStringLiteral("seconds"), std::round(r.seconds * 1000) / 1000}});
        writeJson({{QStringLiteral("event"), QLatin1String(EventSummary)},
                   {QStringLiteral("ports"), ports},
                   {QStringLiteral("updated"), qint64(updated)},
                   {QStringLiteral("total"), qint64(results.size())},
                   {QStringLiteral("interrupted"), interrupted}});
        return;
    }
    const bool serials = std::any_of(results.begin(), results.end(),
                                     [](const FlashResult &r) { return !r.serial.isEmpty(); });
    QList<QStringList> rows{
        QString::fromLatin1(serials ? SummaryHeaderSerial : SummaryHeader).split(u'|')};
    for (const FlashResult &r : results) {
        QStringList row{r.port, resultName(r.outcome), seconds(r.seconds) + QStringLiteral(" s"),
                        r.reason};
        if (serials)
            row.insert(1, r.serial);
        rows.append(row);
    }
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], int(row[c].size()));
    QString text = u'\n' + QString::fromLatin1(SummaryTitle).arg(updated).arg(results.size()) +
                   (interrupted ? QString::fromLatin1(SummaryInterrupted) : QString()) + u'\n';
    for (const QStringList &row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + SummaryGap) : row[c];
        text += line.trimmed() + u'\n';
    }
    writeText(text);
}

} // namespace vostrel
