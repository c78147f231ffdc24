// UpdateRun: what a rack run (RackRun) and a station (StationRun) have in common. Each updates
// ports, every one with a PortUpdate of its own on the one event loop; the first update the log
// could not take stops them from starting more; an interruption cancels those that run; and
// finished() comes once, from the event loop, after the last update has ended.
#pragma once

#include "flash/reportvocabulary.h"

#include <QList>
#include <QObject>
#include <QString>

namespace vostrel {

class LineTrace;
class PortUpdate;

class UpdateRun : public QObject
{
    Q_OBJECT

public:
    ~UpdateRun() override;

    virtual void start() = 0;
    // Ctrl-C or SIGTERM: every update still running is cancelled on the line (CAN CAN) and its
    // port closed. finished() follows once every update has ended.
    virtual void interrupt() = 0;
    // Every update's outcome so far.
    virtual QList<UpdateResult> results() const = 0;
    // Every update from now on records its line there (null: none); it must outlive the run.
    void setTrace(LineTrace *trace) { m_trace = trace; }

    bool isFinished() const { return m_finished; }
    bool wasInterrupted() const { return m_interrupted; }
    // Why the log could not take an update's line; empty when it took every one.
    const QString &logError() const { return m_logError; }

signals:
    // The log could not take an update's line (said once).
    void logFailed(const QString &message);
    // Every update has ended (and, for a station, it stopped).
    void finished();

protected:
    explicit UpdateRun(QObject *parent = nullptr);

    // Whether any update still runs.
    virtual bool anyRunning() const = 0;
    // Whether the run may end once no update runs (a rack: always; a station: once stopped).
    virtual bool mayEnd() const { return true; }

    // An update ended: a log error, the first one, is kept and told. True when it was the first.
    bool takeLogError(const PortUpdate &update);
    void setInterrupted() { m_interrupted = true; }
    // Posts finished() once, when the run may end and nothing runs any more.
    void finishWhenIdle();
    LineTrace *trace() const { return m_trace; }

private:
    bool m_interrupted = false;
    LineTrace *m_trace = nullptr;
    QString m_logError;
    bool m_finishPosted = false;
    bool m_finished = false;
};

} // namespace vostrel
