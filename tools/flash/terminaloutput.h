// The report on a terminal: one line per port (under a station's running count), redrawn in place
// at most every RedrawIntervalMs. Every line has one layout: the port, the adapter's serial number
// in a station, one bar width for all lines, the percentage, the state. When the width runs short
// the bar goes first, then the port names are shortened from the left; the state is never cut: one
// too long for its row, and why an update ended when it is long, continues on the next. A terminal
// too short for the frame gets plain lines until it is tall enough again. A download is one line,
// redrawn in place until it ends.
#pragma once

#include "flash/plainoutput.h"
#include "flash/reportoutput.h"

#include <QList>
#include <QSize>
#include <QStringList>

#include <functional>

class QIODevice;

namespace vostrel {

class TerminalOutput : public ReportOutput
{
public:
    // The lines are redrawn at most this often.
    static constexpr int RedrawIntervalMs = 100;
    // The bar's width on a wide terminal; below the least width it goes.
    static constexpr int BarWidth = 24;
    static constexpr int MinBarWidth = 5;
    // A port's name is not shortened below this.
    static constexpr int MinPortWidth = 8;
    // A state that continues goes on under itself when this much room is there, else from the
    // left edge.
    static constexpr int MinContinuationWidth = 20;
    // Columns assumed when the terminal does not tell.
    static constexpr int DefaultColumns = 80;

    // A station's running count, above its lines.
    static constexpr char CountsText[] = "Updated: %1   Failed: %2";
    static constexpr char CountsIncompleteText[] = "   Incomplete: %1";

    TerminalOutput(const ReportModel &model, QIODevice &out, QSize size);

    // The terminal's size now. After a change the next frame climbs over the old one as the
    // terminal re-wrapped it.
    void setSize(QSize size);
    // Asked for the size before every redraw, to follow a window resized during the run.
    void setSizeSource(std::function<QSize()> source) { m_sizeSource = std::move(source); }
    // The download's line is taken away (the firmware or an error follows).
    void endDownload();

    // The rows of a frame for the model as it is now, without cursor movements: a station's count,
    // then the rows of every port's line (see lineRows()).
    QStringList frameRows() const;
    // Each port's line as its rows: one, or more for a state that continues.
    QList<QStringList> lineRows() const;

    void firmware(qint64 blocks, const QString &source, const QString &sha256) override;
    void download(const DownloadState &state) override;
    void notice(ReportEvent kind, const QString &text, const ReportFields &fields) override;
    void linesChanged() override;
    void portEvent(int index, const PortEvent &event) override;
    void countsChanged() override;
    void summary(const QList<UpdateResult> &results, bool interrupted) override;
    void flush() override;

private:
    struct Layout
    {
        int portWidth = 0;
        int serialWidth = 0; // with its leading space; 0: no serial column
        int barWidth = 0;    // 0: no bar
    };
    int width() const { return m_columns - 1; } // the last column stays free
    Layout layout() const;
    QStringList rowsOf(const ReportLine &line, const Layout &layout) const;
    QString countsRow() const;
    QString downloadRow() const;
    bool frameFits() const;
    void draw();
    void write(const QString &text);

    const ReportModel &m_model;
    QIODevice &m_out;
    PlainOutput m_plain; // while the terminal is too short for the frame
    int m_columns = DefaultColumns;
    int m_rows = 0; // 0: unknown
    std::function<QSize()> m_sizeSource;
    bool m_dirty = false;
    bool m_framed = true;
    // The lengths of the rows of the frame on the screen.
    QList<int> m_frameLengths;
    // The download's line, while one is shown.
    bool m_downloading = false;
    DownloadState m_download;
};

} // namespace vostrel
