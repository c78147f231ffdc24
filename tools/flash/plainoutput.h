// The report as plain lines, for a pipe or a file (vostrel-flash ... | tee log): one line per
// event, each written as it happens; the progress every PlainProgressStep percent, a running
// download every few seconds; the summary as a table.
#pragma once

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

    PlainOutput(const ReportModel &model, QIODevice &out);

    void firmware(qint64 blocks, const QString &source, const QString &sha256) override;
    void download(const DownloadState &state) override;
    void notice(Notice kind, const QString &text, const ReportFields &fields) override;
    void portEvent(int index, const PortEvent &event) override;
    void summary(const QList<FlashResult> &results, bool interrupted) override;

    // The summary table, as the terminal writes it too.
    static QString summaryText(const QList<FlashResult> &results, bool interrupted, bool station);
    // A download's state as one line.
    static QString downloadText(const DownloadState &state);
    // "Firmware: ..." as the terminal writes it too.
    static QString firmwareText(qint64 blocks, const QString &source, const QString &sha256);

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
