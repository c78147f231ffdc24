/*
 * Turns the events of an update run into lines of text and writes them to a QIODevice as they
 * come. Port events find the port's name, and its state where needed, in the shared report model
 * by line index, so the model has to be current before an event arrives here. Downloads and
 * progress are thinned out by remembering what was last written, while the closing table is built
 * from the results alone. The static text builders write nothing themselves.
 */
#include "flash/plainoutput.h"

#include "flash/columnfit.h"

#include <QIODevice>

#include <algorithm>

namespace vostrel {

namespace {
constexpr int SummaryGap = 2;
constexpr char PortSeparator[] = ": ";
constexpr qint64 Kilo = 1000;

// Cuts the column padding that would otherwise trail a row whose reason is empty.
QString rightTrimmed(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    return text.left(end);
}

// Decimal units with one digit: 999 gives "999 bytes", 1536 gives "1.5 kB".
QString bytesText(qint64 bytes)
{
    if (bytes < Kilo)
        return QString::fromLatin1(PlainOutput::BytesText).arg(bytes);
    return QString::fromLatin1(PlainOutput::KiloBytesText).arg(double(bytes) / Kilo, 0, 'f', 1);
}
} // namespace

// Both are kept by reference and have to outlive this object.
PlainOutput::PlainOutput(const ReportModel &model, QIODevice &out) : m_model(model), m_out(out) {}

void PlainOutput::write(const QString &text)
{
    m_out.write(text.toLocal8Bit());
}

void PlainOutput::writePortLine(int index, const QString &text)
{
    write(m_model.lines[index].port + QLatin1String(PortSeparator) + text + u'\n');
}

QString PlainOutput::firmwareText(const FirmwareFacts &firmware)
{
    // Both strings go in with one arg() call, so a source whose name contains "%3" is not filled
    // with the checksum.
    return QString::fromLatin1(FirmwareText)
        .arg(firmware.blocks)
        .arg(firmware.source, firmware.sha256);
}

void PlainOutput::firmware(const FirmwareFacts &firmware)
{
    write(firmwareText(firmware) + u'\n');
}

QString PlainOutput::downloadText(const DownloadState &state)
{
    // 1500 of 64000 bytes reads "1.5 kB of 64.0 kB"; without a positive total only "1.5 kB" is
    // said.
    QString text;
    if (state.connecting)
        text = QString::fromLatin1(DownloadConnectingText).arg(state.source);
    else
        text = QString::fromLatin1(DownloadReceivedText)
                   .arg(state.source, state.total > 0 ? QString::fromLatin1(BytesOfText)
                                                            .arg(bytesText(state.received),
                                                                 bytesText(state.total))
                                                      : bytesText(state.received));
    // Only a wait a person would notice is said.
    if (state.idleMs >= NoticeableIdleMs)
        text += QString::fromLatin1(DownloadIdleText).arg(state.idleMs / 1000);
    return text;
}

void PlainOutput::download(const DownloadState &state)
{
    // The start, then a line every few seconds: a log shows a download that hangs, and how long.
    if (m_downloadSaid && state.elapsedMs - m_downloadSaidAt < DownloadLineMs)
        return;
    // The flag lets the first call through however early it comes. The interval counts from the
    // last line written: after one at 5200 ms the next comes at 10200 ms or later.
    m_downloadSaid = true;
    m_downloadSaidAt = state.elapsedMs;
    write(downloadText(state) + u'\n');
}

void PlainOutput::notice(ReportEvent kind, const QString &text, const ReportFields &)
{
    // Warnings, errors and interruptions are on standard error already.
    if (kind == ReportEvent::Watching)
        write(text + u'\n');
}

// 47 percent is step 4, so after its line nothing more is written until the percentage leaves 40
// to 49. A line's first progress is written even at 0 percent.
void PlainOutput::portEvent(int index, const PortEvent &event)
{
    const ReportLine &line = m_model.lines[index];
    if (event.kind != ReportEvent::Progress) {
        // Without this, a new device whose first step equals the last one of the device before it
        // would go unreported.
        if (event.kind == ReportEvent::Attached)
            m_progressStep.forget(index);
        writePortLine(index, event.plainText.isEmpty() ? line.state : event.plainText);
        return;
    }
    // Not every block: one line each PlainProgressStep percent.
    if (m_progressStep.advance(index, line.percent() / PlainProgressStep))
        writePortLine(index, event.plainText);
}

QString PlainOutput::summaryText(const QList<UpdateResult> &results, bool interrupted, bool station,
                                 int width)
{
    // A rack without ports still gets the table: the header and "0 of 0 updated".
    if (results.isEmpty() && station)
        return u'\n' + QString::fromLatin1(SummaryNothingText) +
               (interrupted ? QString::fromLatin1(SummaryInterrupted) : QString()) + u'\n';
    const auto updated = std::count_if(results.begin(), results.end(), [](const UpdateResult &r) {
        return r.outcome == UpdateOutcome::Updated;
    });
    // One serial number is enough for the column. Results without one get an empty cell, as the
    // loops below need every row to have as many cells as the header.
    const bool serials = std::any_of(results.begin(), results.end(),
                                     [](const UpdateResult &r) { return !r.serial.isEmpty(); });
    QList<QStringList> rows{
        QString::fromLatin1(serials ? SummaryHeaderSerial : SummaryHeader).split(u'|')};
    for (const UpdateResult &r : results) {
        QStringList row{r.port, outcomeName(r.outcome),
                        QString::number(r.seconds, 'f', 1) + QStringLiteral(" s"), r.reason};
        if (serials)
            row.insert(1, r.serial);
        rows.append(row);
    }
    // The widths of the columns before the reason.
    const qsizetype reasonColumn = rows.first().size() - 1;
    QList<int> widths(reasonColumn, 0);
    for (const QStringList &row : rows)
        for (int c = 0; c < reasonColumn; ++c)
            widths[c] = std::max(widths[c], int(row[c].size()));
    if (width > 0) {
        // As on a terminal's lines, the port names give way so that the reasons keep a column of
        // their own.
        int others = 0;
        for (qsizetype c = 1; c < reasonColumn; ++c)
            others += widths[c];
        // With 80 columns, three columns before the reason and others at 16, room is 80 - 16 - 6 -
        // 40 = 18: a longest name of 25 gives way to 18, one of 12 keeps its 12.
        const int room = width - others - int(reasonColumn) * SummaryGap - SummaryReasonWidth;
        // Room may be negative on a narrow terminal. The lower bound is capped at the longest name
        // because std::clamp needs it no greater than the upper one.
        widths[0] = std::clamp(room, std::min(widths[0], int(ColumnFit::MinNameWidth)), widths[0]);
    }
    QString text = u'\n' + QString::fromLatin1(SummaryTitle).arg(updated).arg(results.size()) +
                   (interrupted ? QString::fromLatin1(SummaryInterrupted) : QString()) + u'\n';
    for (const QStringList &row : rows) {
        QString prefix;
        for (int c = 0; c < reasonColumn; ++c)
            prefix += (c == 0 ? ColumnFit::shortenedLeft(row[c], widths[c]) : row[c])
                          .leftJustified(widths[c] + SummaryGap);
        const QString &reason = row.last();
        const QStringList lines =
            width > 0 ? ColumnFit::rowsOf(prefix, reason, width) : QStringList{prefix + reason};
        for (const QString &line : lines)
            text += rightTrimmed(line) + u'\n';
    }
    return text;
}

void PlainOutput::summary(const QList<UpdateResult> &results, bool interrupted)
{
    // No width is passed, so names stay whole and reasons are not wrapped.
    write(summaryText(results, interrupted, m_model.station));
}

} // namespace vostrel
