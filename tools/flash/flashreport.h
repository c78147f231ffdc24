// What vostrel-flash tells the technician while it works: the firmware (as it is read or
// downloaded), one line per port that follows its update, and a summary of every port. The report
// keeps what each line says (ReportModel) and hands every event to its output (ReportOutput): a
// terminal, plain lines or JSON. Knows nothing of ports or sessions.
#pragma once

#include "flash/reportoutput.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QIODevice;

namespace vostrel {

class TerminalOutput;

class FlashReport : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Terminal, Plain, Json };

    // A running download is told again this often while nothing arrives.
    static constexpr int DownloadTickMs = 1000;

    // Why a block goes again, in a retry event.
    static constexpr char CauseNoAnswer[] = "no-answer";
    static constexpr char CauseRejected[] = "rejected";

    // States of a port's line and plain texts.
    static constexpr char StateWaiting[] = "waiting";
    static constexpr char StateOpened[] = "port opened, probing the device";
    static constexpr char StatePortBusy[] = "%1 (tried again until it is free)";
    static constexpr char StateProbeReply[] = "the device answered the probe";
    static constexpr char StateWaitingBootloader[] = "waiting for the bootloader";
    static constexpr char StateBootloader[] = "the bootloader asked for the firmware";
    static constexpr char StateSending[] = "sending block %1 of %2";
    static constexpr char StateUpdated[] = "updated in %1 s";
    static constexpr char StateFailed[] = "FAILED: %1";
    static constexpr char StateIncomplete[] = "INCOMPLETE: %1";
    static constexpr char PlainProgress[] = "%1 % (%2 of %3 blocks)";
    // A station's lines.
    static constexpr char StateAttached[] = "adapter plugged in%1";
    static constexpr char AttachedSerial[] = ", serial %1";
    static constexpr char AttachedLocation[] = ", USB %1";
    static constexpr char StateNoDevice[] = "waiting for the device";
    static constexpr char StateUnplug[] = "%1 - unplug";
    static constexpr char WatchingEveryText[] =
        "Watching every FTDI adapter; waiting for a device to be plugged in";
    static constexpr char WatchingPortsText[] =
        "Watching %1; waiting for a device to be plugged in";
    static constexpr char HeaderText[] = "Station %1: %2 (SHA-256 %3...) on %4";
    static constexpr char HeaderEveryText[] = "every FTDI adapter";
    // The SHA-256's first digits tell one release from another at a glance.
    static constexpr int HeaderShaDigits = 12;

    // Writes to `out` (standard output). `terminal`: the terminal's columns and rows (invalid:
    // TerminalOutput's default width, height unknown).
    FlashReport(Mode mode, QIODevice &out, QSize terminal = {}, QObject *parent = nullptr);
    ~FlashReport() override;

    Mode mode() const { return m_mode; }
    const ReportModel &model() const { return m_model; }

    // The terminal's size now (see TerminalOutput); nothing for other outputs.
    void setTerminalSize(QSize terminal);
    // Asked for the size before every redraw, to follow a window resized during the run.
    void setTerminalSizeSource(std::function<QSize()> source);
    // The clock the download's idle time is read on (milliseconds); a test's own.
    void setClock(std::function<qint64()> clock) { m_now = std::move(clock); }

    // The firmware, before any port is touched: where from, the image's SHA-256, how it is sent.
    void firmware(const FirmwareFacts &firmware);
    // A download from `source` (as the messages name it) begins, goes on, ends.
    void downloadStarted(const QString &source);
    void downloadProgress(qint64 received, qint64 total);
    void downloadEnded();
    // A station starts: its name, and the ports it watches (empty: every FTDI adapter).
    void watching(const QString &station, const QStringList &ports);
    // Also said on standard error by the program; with --json also an event.
    void warning(const QString &text);
    void error(const QString &text);
    // Stopped from outside before the run could end.
    void interrupted(const QString &text);
    // An error's and an interruption's object with --json, with its line end (see error()).
    static QByteArray jsonNotice(ReportEvent kind, const QString &text);

    // The ports, in the order of their lines; a terminal gets its first frame.
    void setPorts(const QStringList &ports);
    // The adapter behind a port: JSON events carry it, the terminal line shows the serial number.
    void setAdapter(int index, const QString &serial, const QString &location);

    // A station: its lines come as the adapters do, below a running count of the updates (on a
    // terminal from the first count on). addPort returns the new line's index.
    void setCounts(int updated, int failed, int incomplete = 0);
    int addPort(const QString &port);
    void attached(int index, const QString &serial, const QString &location);
    void detached(int index);

    // Events of port number `index`.
    // Another program holds the port, for `reason`: it is tried again until it lets go.
    void portBusy(int index, const QString &reason);
    void opened(int index);
    void probeReply(int index);
    void waitingBootloader(int index);
    void bootloader(int index);
    void progress(int index, int done, int total);
    // A block goes again (block 0: the end of transmission), said in `text`; `attempt` of
    // `maxTries` sends; `rejected`: after a NAK, otherwise after no answer.
    void retry(int index, const QString &text, int block, int attempt, int maxTries, bool rejected);
    // The update ended: updated, failed, or incomplete (stopped by an interruption).
    void ended(int index, const UpdateResult &result);

    // The final frame and the summary table (the "summary" object with --json).
    void summary(const QList<UpdateResult> &results, bool interrupted);

    // Draws the terminal's lines now when something changed since the last frame.
    void flush();

private:
    // Outside text as the output shows it: escaped and cut, or for JSON only cut.
    QString shown(const QString &text) const;
    QStringList shown(const QStringList &texts) const;
    void notice(ReportEvent kind, const QString &message);
    // An event of port number `index` (not QObject::event, which it would hide).
    void portEvent(int index, ReportEvent kind, const QString &state,
                   const ReportFields &fields = {}, const QString &plainText = {});
    void tellDownload();

    Mode m_mode;
    ReportModel m_model;
    FirmwareFacts m_firmware; // as told
    std::unique_ptr<ReportOutput> m_output;
    TerminalOutput *m_terminal = nullptr; // the output, when it is a terminal
    QTimer m_redraw;
    // The download.
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;
    QTimer m_downloadTick;
    DownloadState m_download;
    qint64 m_downloadStartedAt = 0;
    qint64 m_lastByteAt = 0;
};

} // namespace vostrel
