// The report for a script (--json): one JSON object per line, each written as it happens. Every
// object has "event"; a port's events also the port, its adapter and the time since the start.
// Progress comes once per whole percent, a download's once per whole percent (or every 64 KiB of
// a body of unknown size) and every few seconds while nothing arrives.
#pragma once

#include "flash/progresssteps.h"
#include "flash/reportoutput.h"

#include <QElapsedTimer>
#include <QJsonObject>

class QIODevice;

namespace vostrel {

class JsonOutput : public ReportOutput
{
public:
    // A download that gets nothing is told this often.
    static constexpr int DownloadIdleStepMs = 5000;
    // A body of unknown size is told every this many bytes.
    static constexpr qint64 DownloadUnknownStep = 64 * 1024;

    JsonOutput(const ReportModel &model, QIODevice &out);

    // A notice's line (see notice()), with its line end: also for what is said where no report
    // runs yet (a usage error) or no more (a signal's handler at an early end).
    static QByteArray noticeLine(ReportEvent kind, const ReportFields &fields);

    void firmware(const FirmwareFacts &firmware) override;
    void download(const DownloadState &state) override;
    void notice(ReportEvent kind, const QString &text, const ReportFields &fields) override;
    void portEvent(int index, const PortEvent &event) override;
    void summary(const QList<UpdateResult> &results, bool interrupted) override;

private:
    void write(const QJsonObject &object);
    static QByteArray line(const QJsonObject &object);
    static QJsonObject eventObject(ReportEvent event);

    const ReportModel &m_model;
    QIODevice &m_out;
    QElapsedTimer m_clock;
    // Per line: the last percent written.
    ProgressSteps m_percent;
    // The download: what was last told.
    qint64 m_downloadStep = -1;
    qint64 m_idleStep = 0;
    qint64 m_lastIdleMs = 0;
    bool m_connecting = true;
};

} // namespace vostrel
