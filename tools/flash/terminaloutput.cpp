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
// A port's name shortened from the left starts with this.
constexpr char Shortened[] = "...";
// Around the bar ("[" and "] ") and between the port, the percentage and the state.
constexpr int BarFrame = 3;
constexpr int PercentWidth = 4; // "100%"
constexpr int Gaps = 2;         // after the port, after the percentage

// The columns before the state.
int prefixWidth(int port, int serial, int bar)
{
    return port + serial + Gaps + PercentWidth + (bar > 0 ? bar + BarFrame : 0);
}

// Cuts `text` into pieces of at most `first` and then `next` columns, at a space where there is
// one.
QStringList wrapped(const QString &text, int first, int next)
{
    QStringList pieces;
    QString rest = text;
    int room = std::max(1, first);
    while (rest.size() > room) {
        int cut = int(rest.lastIndexOf(u' ', room));
        if (cut <= 0)
            cut = room;
        pieces.append(rest.left(cut));
        rest = rest.mid(cut).trimmed();
        room = std::max(1, next);
    }
    pieces.append(rest);
    return pieces;
}
} // namespace

TerminalOutput::TerminalOutput(const ReportModel &model, QIODevice &out, QSize size)
    : m_model(model), m_out(out), m_plain(model, out)
{
    setSize(size);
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
    // The states of the updates that run, as far as they fit on one row at all (with the port at
    // its shortest and no bar), decide the layout. Why an update ended, and a longer state,
    // continues on the next row instead (and the summary has it whole).
    const int shortestPort = std::min(layout.portWidth, int(MinPortWidth));
    const int roomAtMost = width() - prefixWidth(shortestPort, layout.serialWidth, 0);
    int longest = 0;
    for (const ReportLine &line : m_model.lines)
        if (!line.endedWithReason() && line.state.size() <= roomAtMost)
            longest = std::max(longest, int(line.state.size()));
    // The bar takes what is left, the same for every line.
    const int bar =
        std::min(int(BarWidth), width() - prefixWidth(layout.portWidth, layout.serialWidth, 0) -
                                    BarFrame - longest);
    layout.barWidth = bar >= MinBarWidth ? bar : 0;
    // No room even without a bar: the port names give way, down to their shortest.
    if (layout.barWidth == 0) {
        const int room = width() - prefixWidth(0, layout.serialWidth, 0) - longest;
        layout.portWidth = std::clamp(room, shortestPort, layout.portWidth);
    }
    return layout;
}

QStringList TerminalOutput::rowsOf(const ReportLine &line, const Layout &layout) const
{
    QString port = line.port;
    if (port.size() > layout.portWidth) {
        const int keep = std::max(0, layout.portWidth - int(qstrlen(Shortened)));
        port = QLatin1String(Shortened) + port.right(keep);
    }
    QString prefix = port.leftJustified(layout.portWidth);
    if (layout.serialWidth > 0)
        prefix += (u' ' + line.serial).leftJustified(layout.serialWidth);
    prefix += u' ';
    if (layout.barWidth > 0) {
        const int filled =
            line.total > 0 ? int(qint64(line.done) * layout.barWidth / line.total) : 0;
        prefix += u'[' + QString(filled, QLatin1Char(BarDone)) +
                  QString(layout.barWidth - filled, QLatin1Char(BarToDo)) + QStringLiteral("] ");
    }
    prefix += QStringLiteral("%1%").arg(line.percent(), PercentWidth - 1) + u' ';

    const int room = width() - int(prefix.size());
    if (line.state.size() <= room)
        return {prefix + line.state};
    // The state is never cut: it goes on in the next rows, under itself when there is room.
    const bool underItself = room >= MinContinuationWidth;
    const QStringList pieces = wrapped(line.state, std::max(room, 0), underItself ? room : width());
    QStringList rows;
    if (room > 0) {
        rows.append(prefix + pieces.first());
    } else {
        rows.append(prefix.left(width()));
        rows.append(pieces.first());
    }
    for (qsizetype i = 1; i < pieces.size(); ++i)
        rows.append((underItself ? QString(prefix.size(), u' ') : QString()) + pieces[i]);
    return rows;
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
    const Layout shape = layout();
    for (const ReportLine &line : m_model.lines)
        rows.append(rowsOf(line, shape));
    return rows;
}

QStringList TerminalOutput::frameRows() const
{
    QStringList rows;
    if (m_model.station)
        rows.append(countsRow());
    for (const QStringList &line : lineRows())
        rows.append(line);
    return rows;
}

bool TerminalOutput::frameFits() const
{
    // The cursor waits on the line below the frame: a frame as tall as the terminal scrolls it.
    return m_rows == 0 || frameRows().size() < m_rows;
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
    const bool fits = frameFits();
    if (m_framed && !fits) {
        // Too short now: from here on plain lines, starting with where every port stands.
        m_framed = false;
        m_frameLengths.clear();
        for (int i = 0; i < m_model.lines.size(); ++i)
            m_plain.writePortLine(i, m_model.lines[i].state);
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

void TerminalOutput::linesChanged()
{
    m_dirty = true;
    // The first frame of a rack comes at once.
    if (m_frameLengths.isEmpty() && !m_model.station) {
        m_framed = frameFits();
        if (m_framed)
            draw();
    }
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

void TerminalOutput::firmware(qint64 blocks, const QString &source, const QString &sha256)
{
    endDownload();
    write(PlainOutput::firmwareText(blocks, source, sha256) + u'\n');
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
    write(PlainOutput::summaryText(results, interrupted, m_model.station));
}

} // namespace vostrel
