#include "flash/flashreport.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {
// ANSI: cursor up N lines; carriage return and erase the line.
constexpr char CursorUp[] = "\x1b[%1A";
constexpr char EraseLine[] = "\r\x1b[2K";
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

FlashReport::FlashReport(Mode mode, QIODevice &out, int columns, QObject *parent)
    : QObject(parent), m_mode(mode), m_out(out), m_columns(std::max(columns, 20))
{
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

void FlashReport::writeText(const QString &text)
{
    m_out.write(text.toLocal8Bit());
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
        draw();
        m_redraw.start();
    }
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
        m_dirty = true;
        break;
    case Mode::Plain:
        writeText(line.port + QStringLiteral(": ") + state + u'\n');
        break;
    case Mode::Json: {
        QJsonObject object{
            {QStringLiteral("port"), line.port},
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
        line.state = state;
        m_dirty = true;
        break;
    case Mode::Plain:
        // Not every block: one line each PlainProgressStep percent.
        line.state = state;
        if (percent / PlainProgressStep != line.plainPercent / PlainProgressStep ||
            line.plainPercent < 0) {
            line.plainPercent = percent;
            writeText(line.port + QStringLiteral(": ") +
                      QString::fromLatin1(PlainProgress).arg(percent).arg(done).arg(total) + u'\n');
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

void FlashReport::done(int index, double secs)
{
    writeEvent(index, EventDone, QString::fromLatin1(StateUpdated).arg(seconds(secs)),
               {{QStringLiteral("seconds"), std::round(secs * 1000) / 1000}});
}

void FlashReport::failed(int index, const QString &reason, double secs)
{
    writeEvent(index, EventFailed, QString::fromLatin1(StateFailed).arg(reason),
               {{QStringLiteral("reason"), reason},
                {QStringLiteral("seconds"), std::round(secs * 1000) / 1000}});
}

QString FlashReport::frameLine(const Line &line) const
{
    const int filled = line.total > 0 ? int(qint64(line.done) * BarWidth / line.total) : 0;
    const QString bar =
        QString(filled, QLatin1Char(BarDone)) + QString(BarWidth - filled, QLatin1Char(BarToDo));
    QString text = QStringLiteral("%1 [%2] %3% %4")
                       .arg(line.port, -m_portWidth)
                       .arg(bar)
                       .arg(percentOf(line.done, line.total), 3)
                       .arg(line.state);
    // A line longer than the terminal would wrap, and the redraw would climb too few lines.
    if (text.size() >= m_columns)
        text.truncate(m_columns - 1);
    return text;
}

void FlashReport::draw()
{
    QString frame;
    if (m_drawn && !m_lines.isEmpty())
        frame += QString::fromLatin1(CursorUp).arg(m_lines.size());
    for (const Line &line : m_lines)
        frame += QLatin1String(EraseLine) + frameLine(line) + u'\n';
    writeText(frame);
    m_drawn = true;
    m_dirty = false;
}

void FlashReport::flush()
{
    if (m_mode == Mode::Terminal && m_dirty)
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
    QList<QStringList> rows{QString::fromLatin1(SummaryHeader).split(u'|')};
    for (const FlashResult &r : results)
        rows.append(
            {r.port, resultName(r.outcome), seconds(r.seconds) + QStringLiteral(" s"), r.reason});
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
