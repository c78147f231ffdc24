// FlashTool: what vostrel-flash does once its options are read. Lists the ports, or gets the
// firmware once (the firmware step: read or downloaded, loaded and checked before any port is
// touched) and then updates every port at once, or every adapter as it is plugged in (the run
// step: a rack or a station), reporting as it goes and recording each update in the log.
#pragma once

#include "acquisition/firmwareacquisition.h"
#include "flash/flashoptions.h"
#include "serial/deviceport.h"
#include "update/devicesession.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class QIODevice;

namespace vostrel {

class CheckRun;
class FlashLog;
class LineTrace;
class FlashReport;
class PortSource;
class PortWatcher;
class UpdateRun;

class FlashTool : public QObject
{
    Q_OBJECT

public:
    enum ExitCode {
        ExitUpdated = 0,
        ExitSomeFailed = 1,
        ExitUsage = 2,     // usage, file, download, passphrase or log file error: nothing was sent
        ExitLogFailed = 3, // the log could not be written: no update started after that
        ExitInterrupted = 130,
    };

    static constexpr char ProgramName[] = "vostrel-flash";

    // Writes its report to `out` (standard output).
    FlashTool(const FlashOptions &options, QIODevice &out, QObject *parent = nullptr);
    ~FlashTool() override;

    // Does the job; finished() follows, from the event loop.
    void start();
    // Ctrl-C or SIGTERM: transfers still running are cancelled on the line; before any port was
    // opened the tool ends at once.
    void interrupt();

    // Standard output is gone (see StandardOutput), for `reason`: said on standard error.
    void outputGone(const QString &reason);

    // A message on standard error, after the program's name.
    static void printError(const QString &message);
    // The line on standard error of an interruption before any port was touched ...
    static QByteArray interruptedEarlyLine();
    // ... and its event on standard output with --json.
    static QByteArray interruptedEarlyEvent();
    // A usage error: on standard error, and with --json as an event on `out`. The exit status.
    static int usageError(const QString &message, bool json, QIODevice &out);

signals:
    // The first port is about to be opened: from now on an interruption must reach interrupt().
    void updatesStarting();
    void finished(int exitCode);

private:
    // Two of `ports` that name one device (a link and its target, say), if any.
    static std::optional<std::pair<DevicePort, DevicePort>>
    sameDevice(const QList<DevicePort> &ports);
    void listPorts();
    // --check: what is on each port; ends with finished().
    void checkPorts();
    // The command line as the trace records it: a URL's password left out.
    static QStringList traceArguments();
    void makeReport();
    // A station's ports that can never appear: their folder does not exist.
    void warnOfMissingFolders();
    // The firmware step: ends in startUpdates(), or in fail() with nothing sent.
    void fetchFirmware();
    void firmwareLoaded();
    void firmwareFailed(FirmwareAcquisition::Failure failure, QString reason);
    // The run step: a rack or a station.
    void startUpdates(const QByteArray &image, const QString &sha256);
    // The device sequence's timings and the transfer's limits, as the options set them.
    DeviceSessionConfig sessionConfig() const;
    void runEnded();
    // On standard error, and with --json also as an event.
    void fail(const QString &message);
    void warn(const QString &message);

    FlashOptions m_options;
    QIODevice &m_out;
    // The ports given (or found), each looked up once.
    QList<DevicePort> m_ports;
    // Where the firmware comes from, as the messages name it: the file, the URL, or the words for
    // the built-in address (never printed).
    QString m_source;
    std::unique_ptr<FirmwareAcquisition> m_firmwareSource;
    std::shared_ptr<PortSource> m_portSource;
    std::unique_ptr<FlashLog> m_log;
    std::unique_ptr<LineTrace> m_trace;
    std::unique_ptr<CheckRun> m_check;
    std::unique_ptr<FlashReport> m_report;
    std::unique_ptr<PortWatcher> m_watcher;
    std::unique_ptr<UpdateRun> m_run;
};

} // namespace vostrel
