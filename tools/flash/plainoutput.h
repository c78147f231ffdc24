// The report as plain lines, for a pipe or a file (vostrel-flash ... | tee log): one line per
// event, each written as it happens; the progress every PlainProgressStep percent, a running
// download every few seconds; the summary as a table.
#pragma once

#include "flash/progresssteps.h"
#include "flash/reportoutput.h"

class QIODevice;

namespace vostrel {

class PlainOutput : public ReportOutput
{
public:
    // Plain lines report the progress in steps of this many percent ...
    static constexpr int PlainProgressStep = 10;
    // ... and a running download this often.
    static constexpr int DownloadLineMs = 5000;
    // On a terminal the port names in the summary give way, down to their shortest, so that the
    // reasons have this many columns beside them.
    static constexpr int SummaryReasonWidth = 40;
    // A download's wait is said once a person would notice it.
    static constexpr int NoticeableIdleMs = 1000;

    static constexpr char FirmwareText[] = "Firmware: %1 blocks of 128 bytes from %2, SHA-256 %3";
    static constexpr char SummaryTitle[] = "Summary: %1 of %2 updated";
    static constexpr char SummaryInterrupted[] = ", interrupted";
    static constexpr char SummaryNothingText[] =
        "Summary: no adapter was plugged in; nothing was updated";
    static constexpr char SummaryHeader[] = "PORT|RESULT|TIME|REASON";
    static constexpr char SummaryHeaderSerial[] = "PORT|SERIAL|RESULT|TIME|REASON";
    static constexpr char DownloadConnectingText[] = "Downloading %1: connecting";
    static constexpr char DownloadReceivedText[] = "Downloading %1: %2";
    static constexpr char DownloadIdleText[] = ", nothing received for %1 s";
    static constexpr char BytesText[] = "%1 bytes";
    static constexpr char KiloBytesText[] = "%1 kB";
    static constexpr char BytesOfText[] = "%1 of %2";

    PlainOutput(const ReportModel &model, QIODevice &out);

    void firmware(const FirmwareFacts &firmware) override;
    void download(const DownloadState &state) override;
    void notice(ReportEvent kind, const QString &text, const ReportFields &fields) override;
    void portEvent(int index, const PortEvent &event) override;
    void summary(const QList<UpdateResult> &results, bool interrupted) override;

    // The summary table, as the terminal writes it too: in `width` columns (0: as wide as it
    // needs), with the port names shortened and the reasons wrapped as on a terminal's lines.
    static QString summaryText(const QList<UpdateResult> &results, bool interrupted, bool station,
                               int width = 0);
    // A download's state as one line.
    static QString downloadText(const DownloadState &state);
    // "Firmware: ..." as the terminal writes it too.
    static QString firmwareText(const FirmwareFacts &firmware);

    // Writes a port's line "PORT: text".
    void writePortLine(int index, const QString &text);
    void write(const QString &text);

private:
    const ReportModel &m_model;
    QIODevice &m_out;
    // Per line: the last progress step written.
    ProgressSteps m_progressStep;
    bool m_downloadSaid = false;
    qint64 m_downloadSaidAt = 0;
};

} // namespace vostrel
