// The report on a terminal: one line per port (under a station's running count), redrawn in place
// at most every RedrawIntervalMs. Every line has one layout, chosen for the terminal's size and the
// ports it shows, never for what a line says: the port, the adapter's serial number in a station,
// one bar width for all lines, the percentage, the state, which the width leaves room for the
// states of an update that runs. When the width runs short the bar goes first, then the port names
// are shortened from the left. A state too long for its row (a retry, why an update ended) wraps
// under its own line; only when the terminal is too short for every such row are the last ones cut
// (the summary has every reason whole). A terminal too short for one row per port gets plain lines
// until it is resized to hold them. A download is one line, redrawn in place until it ends.
#pragma once

#include "flash/columnfit.h"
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
    // Columns assumed when the terminal does not tell.
    static constexpr int DefaultColumns = 80;

    // A station's running count, above its lines.
    static constexpr char CountsText[] = "Updated: %1   Failed: %2";
    static constexpr char CountsIncompleteText[] = "   Incomplete: %1";

    // `stateWidth`: the columns that the states of an update that runs need, kept for them
    // where the width allows.
    TerminalOutput(const ReportModel &model, QIODevice &out, QSize size, int stateWidth);

    // The terminal's size now. After a change the next frame climbs over the old one as the
    // terminal re-wrapped it.
    void setSize(QSize size);
    // Asked for the size before every redraw, to follow a window resized during the run.
    void setSizeSource(std::function<QSize()> source) { m_sizeSource = std::move(source); }
    // The download's line is taken away (the firmware or an error follows).
    void endDownload();

    // The rows of a frame for the model as it is now, without cursor movements: a station's count,
    // then the rows of every port's line (see lineRows()), as many as the terminal's height takes.
    QStringList frameRows() const;
    // Each port's line as its rows: one, or more for a state that continues.
    QList<QStringList> lineRows() const;
    // Whether the lines are drawn as a frame (else as plain lines).
    bool isFramed() const { return m_framed; }

    void firmware(const FirmwareFacts &firmware) override;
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
    // The layout and whether to frame, for the size and the lines now.
    void choose();
    Layout layout() const;
    QStringList rowsOf(const ReportLine &line) const;
    QString countsRow() const;
    // A station's rows above its lines: what runs, and the count.
    QStringList stationRows() const;
    QString downloadRow() const;
    // The rows the terminal shows `row` on.
    int screenRows(const QString &row) const;
    void draw();
    void write(const QString &text);

    const ReportModel &m_model;
    QIODevice &m_out;
    PlainOutput m_plain; // while the terminal is too short for the frame
    int m_columns = DefaultColumns;
    int m_rows = 0; // 0: unknown
    int m_stateWidth = 0;
    std::function<QSize()> m_sizeSource;
    bool m_dirty = false;
    bool m_framed = true;
    Layout m_layout;
    // The lengths of the rows of the frame on the screen.
    QList<int> m_frameLengths;
    // The download's line, while one is shown.
    bool m_downloading = false;
    DownloadState m_download;
};

} // namespace vostrel
