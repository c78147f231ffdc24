#include "flash/terminaloutput.h"

#include <QIODevice>

#include <algorithm>

namespace vostrel {

namespace {
// ANSI: cursor up N lines; carriage return and erase the line; erase to the end of the screen.
constexpr char CursorUp[] = "\x1b[%1A";
constexpr char EraseLine[] = "\r\x1b[2K";
constexpr char EraseBelow[] = "\x1b[J";
constexpr char BarDone = '#';
constexpr char BarToDo = '-';
// Around the bar ("[" and "] ") and between the port, the percentage and the state.
constexpr int BarFrame = 3;
constexpr int PercentWidth = 4; // "100%"
constexpr int Gaps = 2;         // after the port, after the percentage
// The cursor waits on the row below the frame.
constexpr int CursorRow = 1;

// The columns before the state.
int prefixWidth(int port, int serial, int bar)
{
    return port + serial + Gaps + PercentWidth + (bar > 0 ? bar + BarFrame : 0);
}
} // namespace

TerminalOutput::TerminalOutput(const ReportModel &model, QIODevice &out, QSize size, int stateWidth)
    : m_model(model), m_out(out), m_plain(model, out), m_stateWidth(stateWidth)
{
    setSize(size);
    choose();
}

void TerminalOutput::write(const QString &text)
{
    m_out.write(text.toLocal8Bit());
}

void TerminalOutput::setSize(QSize size)
{
    const int columns = size.width() > 0 ? size.width() : DefaultColumns;
    const int rows = std::max(size.height(), 0);
    if (columns == m_columns && rows == m_rows)
        return;
    m_columns = columns;
    m_rows = rows;
    m_dirty = true;
    choose();
}

void TerminalOutput::choose()
{
    m_layout = layout();
    // One row for each port (and the count): a frame that would scroll piles copies into the
    // scrollback, so a terminal too short for it gets plain lines.
    const bool framed =
        m_rows == 0 || int(m_model.lines.size() + stationRows().size()) + CursorRow <= m_rows;
    if (m_framed && !framed && !m_frameLengths.isEmpty()) {
        // From here on plain lines, starting with where every port stands.
        m_frameLengths.clear();
        for (int i = 0; i < m_model.lines.size(); ++i)
            m_plain.writePortLine(i, m_model.lines[i].state);
    } else if (!m_framed && framed) {
        // A new frame below the plain lines.
        m_dirty = true;
    }
    m_framed = framed;
}

TerminalOutput::Layout TerminalOutput::layout() const
{
    Layout layout;
    bool serials = false;
    for (const ReportLine &line : m_model.lines) {
        layout.portWidth = std::max(layout.portWidth, int(line.port.size()));
        layout.serialWidth = std::max(layout.serialWidth, int(line.serial.size()));
        serials = serials || !line.serial.isEmpty();
    }
    layout.serialWidth = m_model.station && serials ? layout.serialWidth + 1 : 0;
    // The bar takes what the states of an update that runs leave, the same for every line.
    const int bar =
        std::min(int(BarWidth), width() - prefixWidth(layout.portWidth, layout.serialWidth, 0) -
                                    BarFrame - m_stateWidth);
    layout.barWidth = bar >= MinBarWidth ? bar : 0;
    // No room even without a bar: the port names give way, down to their shortest.
    if (layout.barWidth == 0) {
        const int room = width() - prefixWidth(0, layout.serialWidth, 0) - m_stateWidth;
        layout.portWidth = std::clamp(
            room, std::min(layout.portWidth, int(ColumnFit::MinNameWidth)), layout.portWidth);
    }
    return layout;
}

QStringList TerminalOutput::rowsOf(const ReportLine &line) const
{
    QString prefix =
        ColumnFit::shortenedLeft(line.port, m_layout.portWidth).leftJustified(m_layout.portWidth);
    if (m_layout.serialWidth > 0)
        prefix += (u' ' + line.serial).leftJustified(m_layout.serialWidth);
    prefix += u' ';
    if (m_layout.barWidth > 0) {
        const int filled =
            line.total > 0 ? int(qint64(line.done) * m_layout.barWidth / line.total) : 0;
        prefix += u'[' + QString(filled, QLatin1Char(BarDone)) +
                  QString(m_layout.barWidth - filled, QLatin1Char(BarToDo)) + QStringLiteral("] ");
    }
    prefix += QStringLiteral("%1%").arg(line.percent(), PercentWidth - 1) + u' ';
    return ColumnFit::rowsOf(prefix, line.state, width());
}

QString TerminalOutput::countsRow() const
{
    QString text = QString::fromLatin1(CountsText).arg(m_model.updated).arg(m_model.failed);
    if (m_model.incomplete > 0)
        text += QString::fromLatin1(CountsIncompleteText).arg(m_model.incomplete);
    return text.left(width());
}

QList<QStringList> TerminalOutput::lineRows() const
{
    QList<QStringList> rows;
    for (const ReportLine &line : m_model.lines)
        rows.append(rowsOf(line));
    return rows;
}

int TerminalOutput::screenRows(const QString &row) const
{
    return std::max(1, int((row.size() + m_columns - 1) / m_columns));
}

QStringList TerminalOutput::stationRows() const
{
    QStringList rows;
    if (!m_model.station)
        return rows;
    // What runs, on one row: cut where the terminal is too narrow for it.
    if (!m_model.header.isEmpty())
        rows.append(m_model.header.size() <= width()
                        ? m_model.header
                        : m_model.header.left(width() - int(qstrlen(ColumnFit::Shortened))) +
                              QLatin1String(ColumnFit::Shortened));
    rows.append(countsRow());
    return rows;
}

QStringList TerminalOutput::frameRows() const
{
    QStringList rows = stationRows();
    const QList<QStringList> lines = lineRows();
    // Every line's first row has its place; the rows that continue states share what is left of
    // the terminal's height, line by line, and a state they cannot hold whole is cut short.
    const bool limited = m_rows > 0;
    int spare = m_rows - CursorRow - int(rows.size());
    for (const QStringList &line : lines)
        spare -= screenRows(line.first());
    for (const QStringList &line : lines) {
        rows.append(line.first());
        for (qsizetype r = 1; r < line.size(); ++r) {
            if (limited && screenRows(line[r]) > spare) {
                QString &last = rows.last();
                last = last.left(width() - int(qstrlen(ColumnFit::Shortened))) +
                       QLatin1String(ColumnFit::Shortened);
                break;
            }
            spare -= screenRows(line[r]);
            rows.append(line[r]);
        }
    }
    return rows;
}

void TerminalOutput::draw()
{
    QString frame;
    if (!m_frameLengths.isEmpty()) {
        // Climb over the frame on the screen. A terminal that became narrower re-wrapped its
        // rows, so each takes as many as it needs at the width now.
        int rows = 0;
        for (const int length : std::as_const(m_frameLengths))
            rows += std::max(1, (length + m_columns - 1) / m_columns);
        frame += QString::fromLatin1(CursorUp).arg(rows) + QLatin1String(EraseBelow);
    }
    m_frameLengths.clear();
    for (const QString &row : frameRows()) {
        m_frameLengths.append(int(row.size()));
        frame += QLatin1String(EraseLine) + row + u'\n';
    }
    write(frame);
    m_dirty = false;
}

void TerminalOutput::flush()
{
    if (m_sizeSource)
        setSize(m_sizeSource());
    if (m_downloading) {
        if (m_dirty) {
            write(QLatin1String(EraseLine) + downloadRow());
            m_dirty = false;
        }
        return;
    }
    if (m_model.lines.isEmpty() && !m_model.station)
        return;
    if (m_framed && m_dirty)
        draw();
}

void TerminalOutput::linesChanged()
{
    m_dirty = true;
    choose();
    // The first frame of a rack comes at once.
    if (m_frameLengths.isEmpty() && !m_model.station && m_framed)
        draw();
}

void TerminalOutput::countsChanged()
{
    m_dirty = true;
}

void TerminalOutput::portEvent(int index, const PortEvent &event)
{
    if (m_framed) {
        m_dirty = true;
        return;
    }
    m_plain.portEvent(index, event);
}

QString TerminalOutput::downloadRow() const
{
    QString text = PlainOutput::downloadText(m_download);
    if (m_download.total > 0) {
        const int filled = int(m_download.received * BarWidth / m_download.total);
        text = u'[' + QString(filled, QLatin1Char(BarDone)) +
               QString(BarWidth - filled, QLatin1Char(BarToDo)) + QStringLiteral("] ") + text;
    }
    return text.left(width());
}

void TerminalOutput::download(const DownloadState &state)
{
    const bool first = !m_downloading;
    m_downloading = true;
    m_download = state;
    m_dirty = true;
    if (first)
        flush();
}

void TerminalOutput::endDownload()
{
    if (!m_downloading)
        return;
    m_downloading = false;
    write(QLatin1String(EraseLine));
}

void TerminalOutput::firmware(const FirmwareFacts &firmware)
{
    endDownload();
    write(PlainOutput::firmwareText(firmware) + u'\n');
}

void TerminalOutput::notice(ReportEvent kind, const QString &text, const ReportFields &)
{
    if (kind == ReportEvent::Watching) {
        write(text + u'\n');
        return;
    }
    // Warnings, errors and interruptions are said on standard error, which comes out below the
    // frame: the next frame is drawn below them, and the one above stays as things stood.
    if (!m_frameLengths.isEmpty()) {
        m_frameLengths.clear();
        m_dirty = true;
    }
}

void TerminalOutput::summary(const QList<UpdateResult> &results, bool interrupted)
{
    flush();
    write(PlainOutput::summaryText(results, interrupted, m_model.station, width()));
}

} // namespace vostrel
