/*
 * Runs one vostrel-flash job from its options to an exit code. start() turns the port names into
 * devices, opens the trace and the log if they are wanted, and then branches: a listing, a check,
 * or the firmware step. The firmware step works through signals: FirmwareAcquisition ends in
 * firmwareLoaded() or firmwareFailed(), and a good image goes on to startUpdates(), which builds
 * the run, and to runEnded(), which picks the exit code. Whatever goes wrong before the run passes
 * through fail() and ends with ExitUsage. The report must exist before the later steps, as
 * messages go both there and to standard error.
 */
#include "flash/flashtool.h"

#include "buildsettings.h"
#include "firmware/firmwarecheck.h"
#include "firmware/firmwarefile.h"
#include "firmware/firmwareimage.h"
#include "flash/checkrun.h"
#include "flash/flashlog.h"
#include "flash/flashportlist.h"
#include "flash/flashreport.h"
#include "flash/portwatcher.h"
#include "flash/rackrun.h"
#include "flash/stationrun.h"
#include "flash/terminalsize.h"
#include "net/networkmodule.h"
#include "text/showntext.h"
#include "update/linetrace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace vostrel {

namespace {

// Messages on standard error, after "vostrel-flash: ".
constexpr char NoPortText[] = "no PORT given and no FTDI port found (see --list)";
// start() picks this text when the device is there, for instance a link and its target, and the
// next one when no such file exists.
constexpr char SameDeviceText[] =
    "%1 and %2 are the same device: give each port once (two updates on one line fail both)";
constexpr char SamePortText[] = "%1 and %2 name one port, given twice: give each port once";
constexpr char InterruptedEarlyText[] = "interrupted before any port was opened";
constexpr char InterruptedText[] = "interrupted: any update still running is cancelled on the line";
constexpr char DownloadFailedText[] = "the download from %1 failed: %2";
constexpr char ReadFailedText[] = "cannot read %1: %2";
// The built-in address is a build setting and is never printed; its host neither.
constexpr char BuiltInAddressText[] = "the built-in address";
constexpr char ServerText[] = "the server";
constexpr char BuiltInFailedText[] =
    "the firmware server could not be reached or did not deliver the file (%1); --file F "
    "updates from a local firmware file F instead";
constexpr char LogStoppedText[] = "%1; no further update is started";
constexpr char WarningText[] = "warning: %1";
constexpr char MissingFolderText[] =
    "%1 can never appear: the folder %2 does not exist (is the path mistyped?)";
constexpr char OutputGoneText[] =
    "standard output is gone (%1): nothing more is written there, the updates go on";
constexpr char PinMismatchText[] =
    "%1 is not the expected firmware: its image has SHA-256 %2, not %3; nothing was sent";
constexpr char PinIsTheFileText[] =
    " (%1 is the SHA-256 of the file itself: --expect-sha256 pins the image's, which plvtool "
    "image prints)";

} // namespace

// The options are copied, but `out` is kept as a reference and must outlive this object.
FlashTool::FlashTool(const FlashOptions &options, QIODevice &out, QObject *parent)
    : QObject(parent), m_options(options), m_out(out)
{}

// Defaulted here because unique_ptr needs the complete types that the header only declares.
// Members are destroyed in reverse order of declaration, so m_run goes before the watcher, the
// report, the trace and the log it was given, and m_check before the trace. Keep that order in the
// header.
FlashTool::~FlashTool() = default;

namespace {
QByteArray errorLine(const QString &message)
{
    // Messages name what came from outside (a server's words, a program's name): shown safely.
    return (QLatin1String(FlashTool::ProgramName) + QStringLiteral(": ") + shownText(message) +
            u'\n')
        .toLocal8Bit();
}
} // namespace

void FlashTool::printError(const QString &message)
{
    const QByteArray line = errorLine(message);
    // fwrite with a length, not a printf: the message may hold percent signs from names or servers
    // and must not be read as a format.
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Only builds the bytes and leaves the writing to the caller. Building them allocates memory,
// which a signal handler may not do, so a handler needs them made beforehand.
QByteArray FlashTool::interruptedEarlyLine()
{
    return errorLine(QLatin1String(InterruptedEarlyText));
}

QByteArray FlashTool::interruptedEarlyEvent()
{
    return FlashReport::jsonNotice(ReportEvent::Interrupted, QLatin1String(InterruptedEarlyText));
}

// Static, so it works before any FlashTool exists. It emits nothing; the caller ends the program
// with the status returned.
int FlashTool::usageError(const QString &message, bool json, QIODevice &out)
{
    printError(message);
    if (json)
        out.write(FlashReport::jsonNotice(ReportEvent::Error, message));
    return ExitUsage;
}

// The report first: a terminal's download line or frame makes room for the line on standard error.
void FlashTool::fail(const QString &message)
{
    if (m_report)
        m_report->error(message);
    printError(message);
    emit finished(ExitUsage);
}

// Goes round warn(), whose report half would write to the very output that is gone.
void FlashTool::outputGone(const QString &reason)
{
    printError(
        QString::fromLatin1(WarningText).arg(QString::fromLatin1(OutputGoneText).arg(reason)));
}

void FlashTool::warn(const QString &message)
{
    if (m_report)
        m_report->warning(message);
    printError(QString::fromLatin1(WarningText).arg(message));
}

void FlashTool::makeReport()
{
    // --json wins over a terminal: with it the terminal is not even asked for, and the size source
    // stays unset. Only the Terminal mode gets a source for later sizes; the others keep the size
    // read here.
    const bool terminal = !m_options.json && TerminalSize::stdoutIsTerminal();
    m_report = std::make_unique<FlashReport>(m_options.json ? FlashReport::Mode::Json
                                             : terminal     ? FlashReport::Mode::Terminal
                                                            : FlashReport::Mode::Plain,
                                             m_out, TerminalSize::current());
    if (terminal)
        m_report->setTerminalSizeSource(&TerminalSize::current);
}

void FlashTool::start()
{
    // The listing comes before makeReport(), as it prints to m_out itself and needs neither a
    // report nor the port members.
    if (m_options.list) {
        listPorts();
        return;
    }
    // Has to come before the first fail() or warn() below, or their messages would reach standard
    // error but not the report.
    makeReport();
    m_portSource = FlashPortList::source(m_options.sysfsRoot, m_options.devRoot);
    QStringList names = m_options.ports;
    // A station waits for its adapters.
    if (names.isEmpty() && !m_options.watch)
        names = FlashPortList(m_portSource).ftdiPorts();
    // Asked again after the search: for a rack or a check the list may still be empty, and going
    // on would run with no port at all. A station may go on with no names.
    if (names.isEmpty() && !m_options.watch) {
        fail(QLatin1String(NoPortText));
        return;
    }
    for (const QString &name : std::as_const(names))
        m_ports.append(DevicePort::resolve(name));
    // Works on resolved devices, not on the names as typed, so two spellings of one device are
    // caught before either is opened.
    if (const auto same = sameDevice(m_ports)) {
        // Two names of a port that is not there are one name written twice, not two names of one
        // device.
        fail(QString::fromLatin1(same->first.fileExists() ? SameDeviceText : SamePortText)
                 .arg(same->first.given(), same->second.given()));
        return;
    }
    if (m_options.watch)
        warnOfMissingFolders();
    // Opened before the branch to checkPorts(), since a check and a run both record to it. Without
    // the option m_trace stays null, and both are given that null pointer.
    if (m_options.trace) {
        try {
            m_trace = std::make_unique<LineTrace>(
                *m_options.trace, m_options.traceMaxMiB, QLatin1String(ProgramName),
                QCoreApplication::applicationVersion(), traceArguments());
        } catch (const LineTrace::Error &e) {
            fail(QString::fromUtf8(e.what()));
            return;
        }
    }
    // A check leaves here, so it neither opens the log nor gets any firmware.
    if (m_options.check) {
        checkPorts();
        return;
    }
    // Before anything is sent: an update that cannot be recorded is not made.
    if (m_options.log) {
        try {
            // A FIFO that nobody reads yet is waited for, and a log that was rotated is made
            // again at its name: the user is told of both.
            m_log =
                std::make_unique<FlashLog>(*m_options.log, QCoreApplication::applicationVersion(),
                                           [this](const QString &text) { warn(text); });
        } catch (const FlashLog::Error &e) {
            fail(QString::fromUtf8(e.what()));
            return;
        }
    }
    // Only sets the firmware step going; the job continues from FirmwareAcquisition's signals.
    fetchFirmware();
}

// Walks the ports once, remembering the first port for each key, and stops at the first repeat.
// For ports A, B, C where A and C share a key it returns (A, C), so the message names them in the
// order given.
std::optional<std::pair<DevicePort, DevicePort>>
FlashTool::sameDevice(const QList<DevicePort> &ports)
{
    QHash<QString, DevicePort> seen; // device key -> the first port that named it
    for (const DevicePort &port : ports) {
        if (const auto first = seen.constFind(port.key()); first != seen.cend())
            return std::pair(*first, port);
        seen.insert(port.key(), port);
    }
    return std::nullopt;
}

// Tests the path that would be opened but prints the name as given. For /dev/rack/tty1 without a
// folder /dev/rack the warning names /dev/rack. It is only a warning: the station still starts, as
// other ports may be good.
void FlashTool::warnOfMissingFolders()
{
    for (const DevicePort &port : std::as_const(m_ports)) {
        const QFileInfo file(port.opened());
        // Only names of files have folders (not COM5).
        if (file.filePath().startsWith(u'/') && !file.dir().exists())
            warn(QString::fromLatin1(MissingFolderText).arg(port.given(), file.path()));
    }
}

// Makes its own port source, because start() gets here before m_portSource is set. The exit code
// is ExitUpdated whatever the listing holds, also when it is empty.
void FlashTool::listPorts()
{
    FlashPortList(FlashPortList::source(m_options.sysfsRoot, m_options.devRoot))
        .print(m_out, m_options.json, &FlashTool::printError);
    emit finished(ExitUpdated);
}

QStringList FlashTool::traceArguments()
{
    QStringList arguments = QCoreApplication::arguments();
    for (QString &argument : arguments) {
        if (!argument.contains(QLatin1String("://")))
            continue;
        QUrl url(argument);
        // An argument is written anew only if it holds a password; toString() may spell a URL
        // differently, so the others stay as typed. `user:word@host` becomes `user@host`.
        if (url.isValid() && !url.password().isEmpty()) {
            url.setPassword({});
            argument = url.toString();
        }
    }
    return arguments;
}

// Shares the port lookup, trace and timings with the updates, but uses CheckRun and no report. The
// connection is made before start(), so an early end is not missed. An interruption decides the
// exit code even if every port had answered.
void FlashTool::checkPorts()
{
    emit updatesStarting();
    m_check = std::make_unique<CheckRun>(PortWatcher::identify(m_portSource->ports(), m_ports),
                                         m_options.json, m_out, m_trace.get(), sessionConfig());
    connect(m_check.get(), &CheckRun::finished, this, [this] {
        emit finished(m_check->wasInterrupted() ? ExitInterrupted
                      : m_check->allAnswered()  ? ExitUpdated
                                                : ExitSomeFailed);
    });
    m_check->start();
}

// A check and a run never exist together, so m_check decides which one is stopped. A second
// interruption of a run is ignored by wasInterrupted(), so the message appears once. The message
// goes out before the run is stopped, ahead of the results that follow; runEnded() then gives the
// exit code.
void FlashTool::interrupt()
{
    if (m_check) {
        m_check->interrupt();
        return;
    }
    // Before the run an interruption ends the program at once (see TerminationSignals); once it
    // has ended there is nothing left to stop.
    if (!m_run || m_run->isFinished() || m_run->wasInterrupted())
        return;
    const QString message = QLatin1String(InterruptedText);
    m_report->interrupted(message);
    printError(message);
    m_run->interrupt();
}

// ---- The firmware step -----------------------------------------------------------------------

void FlashTool::fetchFirmware()
{
    QByteArray passphrase(build::FirmwarePassphrase);
    try {
        if (m_options.passphraseFile)
            passphrase = FirmwareFile::readPassphrase(*m_options.passphraseFile);
    } catch (const FirmwareFile::Unusable &e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    // Neither a file nor a URL was given. This flag also decides below what messages may show: for
    // the built-in address neither the URL nor its host.
    const bool builtIn = !m_options.file && !m_options.url;
    const QUrl url = builtIn ? QUrl(QString::fromLatin1(build::FirmwareUrl))
                             : QUrl::fromUserInput(m_options.url.value_or(QString()));
    // toDisplayString() leaves out a password in the URL, which matters because m_source is shown
    // in messages, in the report and in the log.
    m_source = m_options.file ? *m_options.file
               : builtIn      ? QLatin1String(BuiltInAddressText)
                              : url.toDisplayString();

    // A name ending in .plv (the file's, or the URL's path) is read as encrypted.
    const bool encrypted = FirmwareCheck::readsAsEncrypted(
        m_options.file ? *m_options.file : url.path(), m_options.encrypted);
    if (const QString unused = FirmwareCheck::passphraseUnused(
            m_source, encrypted, m_options.passphraseFile.has_value());
        !unused.isEmpty())
        warn(unused);
    FirmwareAcquisition::Options sourceOptions;
    sourceOptions.encrypted = PlvCodec::everyLine(encrypted);
    sourceOptions.burnCipherAfterLoad = true;
    sourceOptions.offerEncryptedOption = true;
    sourceOptions.strict = m_options.strict;
    m_firmwareSource =
        std::make_unique<FirmwareAcquisition>(networkmodule::downloads(), sourceOptions);
    m_firmwareSource->keyCipher(passphrase);
    // Wipes this copy once the cipher is keyed; moved up, it would key the cipher with zeros.
    passphrase.fill('\0');
    // All signals are connected before loading starts, so one emitted during loadFile() or
    // download() is still received.
    connect(m_firmwareSource.get(), &FirmwareAcquisition::warning, this, &FlashTool::warn);
    connect(m_firmwareSource.get(), &FirmwareAcquisition::loaded, this, &FlashTool::firmwareLoaded);
    connect(m_firmwareSource.get(), &FirmwareAcquisition::downloadProgress, m_report.get(),
            &FlashReport::downloadProgress);
    // `builtIn` and `url` are captured by value, as the failure can come long after this function
    // has returned.
    connect(m_firmwareSource.get(), &FirmwareAcquisition::failed, this,
            [this, builtIn, url](FirmwareAcquisition::Origin, FirmwareAcquisition::Failure failure,
                                 QString reason) {
                if (builtIn)
                    reason.replace(url.host(), QLatin1String(ServerText));
                firmwareFailed(failure, reason);
            });

    if (m_options.file) {
        m_firmwareSource->loadFile(*m_options.file);
        return;
    }
    m_report->downloadStarted(m_source);
    // The built-in address's file name stands for it in the loader's messages.
    m_firmwareSource->download(url, builtIn ? QFileInfo(url.path()).fileName() : m_source);
}

void FlashTool::firmwareLoaded()
{
    // The pin is compared with the hash of the loaded image, not of the file, and as text, so both
    // must use the same spelling of the hex digits.
    const QByteArray image = m_firmwareSource->image().bytes();
    const QString sha256 = FirmwareImage::sha256Of(image);
    // A production line releases one build: another is never sent.
    if (m_options.expectSha256 && sha256 != *m_options.expectSha256) {
        // One arg() call with all three values fills the places in a single pass. With chained
        // calls an escape such as %2F in the source's name would be taken for place %2.
        QString message =
            QString::fromLatin1(PinMismatchText).arg(m_source, sha256, *m_options.expectSha256);
        if (*m_options.expectSha256 == m_firmwareSource->fileSha256())
            message += QString::fromLatin1(PinIsTheFileText).arg(*m_options.expectSha256);
        fail(message);
        return;
    }
    startUpdates(image, sha256);
}

// Adds the context that the loader's reason lacks: advice about --file for the built-in address,
// the source for another URL, the file's name for a file that cannot be read. Any other failure is
// passed on unchanged. No port has been opened yet.
void FlashTool::firmwareFailed(FirmwareAcquisition::Failure failure, QString reason)
{
    if (failure == FirmwareAcquisition::Failure::Download)
        reason = !m_options.file && !m_options.url
                     ? QString::fromLatin1(BuiltInFailedText).arg(reason)
                     : QString::fromLatin1(DownloadFailedText).arg(m_source, reason);
    else if (failure == FirmwareAcquisition::Failure::Error && m_options.file)
        reason = QString::fromLatin1(ReadFailedText).arg(m_source, reason);
    fail(reason);
}

// ---- The run step ----------------------------------------------------------------------------

void FlashTool::startUpdates(const QByteArray &image, const QString &sha256)
{
    emit updatesStarting();
    const DeviceSessionConfig session = sessionConfig();
    // The name every record and a station's header give it.
    const QString station = m_options.station.value_or(QSysInfo::machineHostName());
    // Whole-number division: the count is exact only for an image whose size is a multiple of
    // BlockBytes.
    m_report->firmware({image.size() / FirmwareImage::BlockBytes, m_source, sha256,
                        session.transfer.answerTimeoutMs, session.transfer.maxBlockTries});
    // The record names the file wherever the program was started from.
    if (m_log) {
        m_log->setFirmware(
            m_options.file ? QFileInfo(*m_options.file).absoluteFilePath() : m_source, image);
        m_log->setTransfer(session.transfer.answerTimeoutMs, session.transfer.maxBlockTries);
        m_log->setStation(station);
    }
    if (m_options.watch) {
        // The watcher looks the ports up at each poll: they come and go.
        QStringList names;
        for (const DevicePort &port : std::as_const(m_ports))
            names.append(port.given());
        m_report->watching(station, names);
        // Kept in a member because the run is handed a reference to it and works on after this
        // function returns.
        m_watcher = std::make_unique<PortWatcher>(m_portSource, names);
        auto station =
            std::make_unique<StationRun>(*m_watcher, image, *m_report, m_log.get(), session);
        // Set through the StationRun pointer, before it moves into m_run, which is known only as
        // an UpdateRun. This `station` hides the name of the same spelling above.
        station->setCount(m_options.count);
        m_run = std::move(station);
    } else {
        // The adapter behind each port, for the events and the log.
        m_run = std::make_unique<RackRun>(PortWatcher::identify(m_portSource->ports(), m_ports),
                                          image, *m_report, m_log.get(), session);
    }
    m_run->setTrace(m_trace.get());
    // Not sent through fail(), which would emit finished() while updates are still running. The
    // message is given now; the exit code follows in runEnded(), from logError().
    connect(m_run.get(), &UpdateRun::logFailed, this, [this](const QString &message) {
        const QString stopped = QString::fromLatin1(LogStoppedText).arg(message);
        m_report->error(stopped);
        printError(stopped);
    });
    connect(m_run.get(), &UpdateRun::finished, this, &FlashTool::runEnded);
    m_run->start();
}

// An option that is not set keeps DeviceSessionConfig's default. The one option for tries sets two
// limits: with 5, both a block and the end of the transfer get 5 tries.
DeviceSessionConfig FlashTool::sessionConfig() const
{
    DeviceSessionConfig config;
    config.transfer.answerTimeoutMs =
        m_options.blockTimeoutMs.value_or(config.transfer.answerTimeoutMs);
    config.transfer.maxBlockTries = m_options.tries.value_or(config.transfer.maxBlockTries);
    config.transfer.maxEotTries = m_options.tries.value_or(config.transfer.maxEotTries);
    if (m_options.minimumAnswerMs)
        config.transfer.minimumAnswerTime = std::chrono::milliseconds(*m_options.minimumAnswerMs);
    if (m_options.probeTimeoutMs)
        config.probeAnswerTimeout = std::chrono::milliseconds(*m_options.probeTimeoutMs);
    if (m_options.tickMs)
        config.tickPeriod = std::chrono::milliseconds(*m_options.tickMs);
    return config;
}

// The two kinds of run rank their endings differently. If the log failed and the run was also
// interrupted, a station ends with 3 and a rack with 130. A station's failed updates do not change
// its exit code, while one port not updated makes a rack end with 1.
void FlashTool::runEnded()
{
    if (m_trace && !m_trace->failure().isEmpty())
        warn(m_trace->failure());
    const QList<UpdateResult> results = m_run->results();
    m_report->summary(results, m_run->wasInterrupted());
    const bool logFailed = !m_run->logError().isEmpty();
    // A station ends when stopped, when its log failed, or when its batch was updated.
    if (m_options.watch) {
        emit finished(logFailed                 ? ExitLogFailed
                      : m_run->wasInterrupted() ? ExitInterrupted
                                                : ExitUpdated);
        return;
    }
    // all_of is true for an empty list, but start() has already refused a rack without ports.
    const bool allUpdated = std::all_of(results.begin(), results.end(), [](const UpdateResult &r) {
        return r.outcome == UpdateOutcome::Updated;
    });
    emit finished(m_run->wasInterrupted() ? ExitInterrupted
                  : logFailed             ? ExitLogFailed
                  : allUpdated            ? ExitUpdated
                                          : ExitSomeFailed);
}

} // namespace vostrel
