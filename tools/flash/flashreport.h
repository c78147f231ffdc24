// What vostrel-flash tells the technician while it updates: on a terminal one line per port with
// a progress bar, redrawn in place; otherwise plain lines per event; with --json one JSON object
// per line. Ends with a summary of every port. Knows nothing of ports or sessions.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>

class QIODevice;

namespace vostrel {

// How the update of one port ended.
struct FlashResult
{
    enum class Outcome { Updated, Failed, Incomplete };
    QString port;
    Outcome outcome = Outcome::Failed;
    QString reason;
    double seconds = 0;
    // The adapter, where the system tells it.
    QString serial{};
    QString location{};
};

class FlashReport : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Terminal, Plain, Json };

    // The terminal's lines are redrawn at most this often.
    static constexpr int RedrawIntervalMs = 100;
    // Plain lines report the progress in steps of this many percent.
    static constexpr int PlainProgressStep = 10;
    // The bar's width on a wide terminal; on a narrow one it shrinks first, and below the least
    // width it goes, so that the state and the reason stay.
    static constexpr int BarWidth = 24;
    static constexpr int MinBarWidth = 5;
    // Columns assumed when the terminal does not tell.
    static constexpr int DefaultColumns = 80;

    // JSON event names.
    static constexpr char EventFirmware[] = "firmware";
    static constexpr char EventOpened[] = "opened";
    static constexpr char EventProbeReply[] = "probe-reply";
    static constexpr char EventWaitingBootloader[] = "waiting-bootloader";
    static constexpr char EventBootloader[] = "bootloader";
    static constexpr char EventProgress[] = "progress";
    static constexpr char EventRetry[] = "retry";
    // Why a block goes again, in a retry event.
    static constexpr char CauseNoAnswer[] = "no-answer";
    static constexpr char CauseRejected[] = "rejected";
    static constexpr char EventDone[] = "done";
    static constexpr char EventFailed[] = "failed";
    static constexpr char EventIncomplete[] = "incomplete";
    static constexpr char EventSummary[] = "summary";
    // A station's adapters come and go.
    static constexpr char EventAttached[] = "attached";
    static constexpr char EventDetached[] = "detached";

    // Results as the summary names them.
    static constexpr char ResultUpdated[] = "updated";
    static constexpr char ResultFailed[] = "failed";
    static constexpr char ResultIncomplete[] = "incomplete";

    // States of a port's line and plain texts.
    static constexpr char StateWaiting[] = "waiting";
    static constexpr char StateOpened[] = "port opened, probing the device";
    static constexpr char StateProbeReply[] = "the device answered the probe";
    static constexpr char StateWaitingBootloader[] = "waiting for the bootloader";
    static constexpr char StateBootloader[] = "the bootloader asked for the firmware";
    static constexpr char StateSending[] = "sending block %1 of %2";
    static constexpr char StateUpdated[] = "updated in %1 s";
    static constexpr char StateFailed[] = "FAILED: %1";
    static constexpr char StateIncomplete[] = "INCOMPLETE: %1";
    static constexpr char PlainProgress[] = "%1 % (%2 of %3 blocks)";
    static constexpr char FirmwareText[] = "Firmware: %1 blocks of 128 bytes from %2";
    static constexpr char SummaryTitle[] = "Summary: %1 of %2 updated";
    static constexpr char SummaryInterrupted[] = ", interrupted";
    static constexpr char SummaryHeader[] = "PORT|RESULT|TIME|REASON";
    static constexpr char SummaryHeaderSerial[] = "PORT|SERIAL|RESULT|TIME|REASON";
    // A station's lines.
    static constexpr char StateAttached[] = "adapter plugged in%1";
    static constexpr char AttachedSerial[] = ", serial %1";
    static constexpr char AttachedLocation[] = ", USB %1";
    static constexpr char StateNoDevice[] = "waiting for the device";
    static constexpr char StateUnplug[] = "%1 - unplug";
    static constexpr char CountsText[] = "Updated: %1   Failed: %2";

    // Writes to `out` (standard output). `terminal`: the terminal's columns and rows (invalid:
    // DefaultColumns, height unknown).
    FlashReport(Mode mode, QIODevice &out, QSize terminal = {}, QObject *parent = nullptr);
    ~FlashReport() override;

    Mode mode() const { return m_mode; }

    // The terminal's size now. Every line of a frame fits the width; a frame with more lines
    // than the height can show gives way to plain lines until the terminal is tall enough again.
    // After a change the next frame climbs over the old one as the terminal re-wrapped it.
    void setTerminalSize(QSize terminal);
    // Asked for the size before every redraw, to follow a window resized during the run.
    void setTerminalSizeSource(std::function<QSize()> source);

    void firmware(qint64 blocks, const QString &source);
    // The ports, in the order of their lines; a terminal gets its first frame.
    void setPorts(const QStringList &ports);
    // The adapter behind a port: JSON events carry it, the terminal line shows the serial number.
    void setAdapter(int index, const QString &serial, const QString &location);

    // A station: its lines come as the adapters do, below a running count of the updates (on a
    // terminal from the first count on). addPort returns the new line's index.
    void setCounts(int updated, int failed);
    int addPort(const QString &port);
    void attached(int index, const QString &serial, const QString &location);
    void detached(int index);

    // Events of port number `index`.
    void opened(int index);
    void probeReply(int index);
    void waitingBootloader(int index);
    void bootloader(int index);
    void progress(int index, int done, int total);
    // A block goes again (block 0: the end of transmission), said in `text`; `attempt` of
    // `maxTries` sends; `rejected`: after a NAK, otherwise after no answer.
    void retry(int index, const QString &text, int block, int attempt, int maxTries, bool rejected);
    void done(int index, double seconds);
    void failed(int index, const QString &reason, double seconds);
    // Stopped by an interruption before it could end.
    void incomplete(int index, const QString &reason, double seconds);

    // The final frame and the summary table (the "summary" object with --json).
    void summary(const QList<FlashResult> &results, bool interrupted);

    // Draws the terminal's lines now when something changed since the last frame.
    void flush();

    static QString resultName(FlashResult::Outcome outcome);

private:
    struct Line
    {
        QString port;
        QString state;
        int done = 0;
        int total = 0;
        int plainPercent = -1; // the last step printed as a plain line
        QString serial{};
        QString location{};
    };

    void writeEvent(int index, const char *name, const QString &state,
                    const QList<QPair<QString, QVariant>> &fields = {});
    void writeJson(const QJsonObject &object);
    void writeText(const QString &text);
    void writePlainLine(const Line &line, const QString &text);
    // Whether events are written as plain lines: not a terminal, or one too short for the frame.
    bool plainLines() const;
    bool frameFits() const;
    QString frameLine(const Line &line) const;
    QString countsLine() const;
    // The lines of a frame: the count of a station, then the ports.
    int frameLineCount() const { return int(m_lines.size()) + (m_station ? 1 : 0); }
    void draw();

    Mode m_mode;
    QIODevice &m_out;
    int m_columns = DefaultColumns;
    int m_rows = 0; // 0: unknown
    std::function<QSize()> m_sizeSource;
    QList<Line> m_lines;
    QElapsedTimer m_clock;
    QTimer m_redraw;
    bool m_dirty = false;
    bool m_framed = true;
    // The lengths of the lines of the frame on the screen.
    QList<int> m_frameLengths;
    int m_portWidth = 0;
    int m_serialWidth = 0;
    // A station: the count line on top, and "unplug" after each update.
    bool m_station = false;
    int m_updated = 0;
    int m_failed = 0;
};

} // namespace vostrel
