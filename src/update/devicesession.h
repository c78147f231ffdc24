// DeviceSession: the update of one Vostrel device over one serial port, without I/O. It finds the
// device (a probe on a chosen port, or a scan over the port list), restarts it into its
// bootloader, wakes the bootloader and sends it the firmware. Bytes that arrived, open results, the
// port list and the time go in; bytes to write, open and close requests, the next time it needs
// waking, and events (status, progress, retries, outcome) come out, in order, from takeOutput().
//
// The transfer starts only on a start request that is a reply: a "C" alone in its burst (the
// bytes that arrive less than StartRequestQuiet apart), after a wake-up "TE" went out, or, from
// a device already waiting in its bootloader, repeated as its bootloader repeats it. A "C" among
// other bytes is noise. What then counts as the bootloader's answer is XmodemSender's rule.
#pragma once

#include "protocol/xmodemsender.h"
#include "serial/replyframer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace vostrel {

// Timings and limits of the device sequence; tests and the demo shorten them.
struct DeviceSessionConfig
{
    // Period of the port scan and of the bootloader wake-up.
    std::chrono::milliseconds tickPeriod{500};
    // After the probe on a port chosen by the user: the device is taken as found this much later,
    // whether or not it answered.
    std::chrono::milliseconds manualProbeWait{1000};
    // A whole update on one port (a script's): how long the probe's answer may take before the
    // session tries the bootloader's wake-up, in case the device still sits in its bootloader.
    std::chrono::milliseconds probeAnswerTimeout{2000};
    // The device takes a moment after the restart command before its bootloader listens.
    std::chrono::milliseconds bootSettle{5};
    // "TE" wake-ups before the bootloader entry gives up.
    int maxBootRetries = 20;
    // Passes of the port scan before the user is asked to pick a port.
    int maxScanCycles = 3;
    // "TE" wake-ups a check sends, once the probe went unanswered, before it finds no answer.
    int checkWakeUps = 3;
    XmodemSenderConfig transfer;
};

// What the user is told, one status line at a time.
enum class SessionStatus {
    PortOpened,
    OpenPortError,
    DeviceConnected,
    WaitingBootloader,
    Aborted,
    Updating,
    Succeeded,
    Failed,
};

// Who leads the sequence. The user's flow waits for the user's next request after each step and
// outcome, and an outcome leaves the session ready for another try; a script's whole update
// (updateDevice) goes on by itself and ends, whatever the outcome, with the port closed. A check
// (checkDevice) goes as a script's update as far as the device's first answer, and ends there:
// it restarts nothing and sends no block.
enum class SessionFlow { User, Script, Check };

// Where the sequence stands; exactly one at a time, in either flow (what each phase allows is
// the session's table of phases).
enum class SessionPhase {
    Idle,           // nothing runs; an open port is listened to for the probe reply
    Opening,        // a port is being opened: the one the user chose, or the script's
    Probing,        // the probe went out: the user's flow takes the device as found when the
                    // manual wait is over, a script's waits for the answer
    Scanning,       // the user's scan: one port of the list opened and probed per tick
    Found,          // the device was found; the user enters the bootloader next
    Reopening,      // the port that went away is opened again for a new bootloader entry
    Waking,         // the restart command went out; "TE" every tick until the bootloader asks
    Aborted,        // no request after the last wake-up; a late one still starts the transfer
    Transferring,   // blocks go out, each until the bootloader acknowledges it
    Updated,        // the bootloader took the whole image: nothing starts again
    TransferFailed, // the transfer failed; only a new bootloader entry starts another
    PortLost,       // the adapter went away; a new bootloader entry opens the port again
    Finished,       // a script's update ended, or the session was closed: it takes nothing more
};

// What the user or a script may ask for, each taken only where the phase allows it.
enum class SessionRequest { Connect, StartScan, EnterBootloader, UpdateDevice, Check };

namespace session {

// Requests to the driver. OpenPort is answered with DeviceSession::opened() before the driver
// takes the next output; RefreshPorts by reading the port list again and handing it in with
// DeviceSession::setPorts().
struct OpenPort
{
    QString device;
};
struct ClosePort
{
};
struct Write
{
    QByteArray bytes;
};
// Drops what arrived and was not handed to the session yet: it came before the next write and
// answers nothing (before each block and the end of transmission).
struct ClearInput
{
};
struct RefreshPorts
{
};

// Events for the user.
struct Status
{
    SessionStatus status;
    QString reason; // why a port did not open or an update failed; empty otherwise
};
struct Progress
{
    qint32 done;  // blocks the bootloader acknowledged
    qint32 total; // blocks of the image
};
// A block (or the end of transmission) goes again, so that a long silence is explained while it
// lasts.
struct Retry
{
    // No answer in time, a NAK, or an answer garbled among other bytes.
    enum class Cause { NoAnswer, Rejected, LineNoise };
    qint32 block; // counted from 1; 0 for the end of transmission
    int attempt;  // this send, counted from 1 (the first send again is 2)
    int maxTries;
    Cause cause;
};
// The device was found: by its answer to the probe, or (answered false) when the wait after a
// probe on a port chosen by the user is over.
struct Detected
{
    bool answered;
};
// The scan made its last pass without an answer: the user picks a port.
struct ScanEnded
{
};
// A check is over: what answered on the port. The port is closed.
struct Checked
{
    enum class Found {
        Application, // the application answered the probe
        Bootloader,  // no answer to the probe; the bootloader asked for firmware ("C")
        NoAnswer,    // neither the probe nor the wake-up got an answer
        NotOpened,   // the port did not open (the reason says why)
        Lost,        // the port went away during the check
        Interrupted, // the program stopped the check
    };
    Found found;
    QString reason; // why the port did not open; empty otherwise

    // Whether something answered, one way or the other.
    bool answered() const { return found == Found::Application || found == Found::Bootloader; }
};

// The update is over: the bootloader acknowledged the whole image, or it failed for `cause`.
struct Finished
{
    enum class Cause {
        None,               // updated: the bootloader acknowledged every block and the end
        PortNotOpened,      // the port did not open (the reason says why)
        NoAnswer,           // neither the probe nor the wake-up got an answer
        NoStartRequest,     // the application answered, its bootloader never asked for data
        Disconnected,       // the port went away
        Cancelled,          // the bootloader cancelled the transfer
        BlockNoAnswer,      // a block got no answer in all its tries
        BlockRejected,      // a block was rejected in all its tries
        BlockNotAccepted,   // a block's tries ended in more than one of these ways
        LineNoise,          // every try of a block got a garbled answer
        EotNotAcknowledged, // the end of transmission was never acknowledged
        Interrupted,        // the program stopped the update
    };
    Cause cause;
    QString reason;   // the user's text of the cause; empty when updated
    qint32 block = 0; // the block the transfer had reached; 0 when it never started
    // How far the transfer got: blocks the bootloader acknowledged, of the image's blocks.
    qint32 acknowledged = 0;
    qint32 total = 0;

    bool succeeded() const { return cause == Cause::None; }
};

} // namespace session

using SessionOutput =
    std::variant<session::OpenPort, session::ClosePort, session::Write, session::ClearInput,
                 session::RefreshPorts, session::Status, session::Progress, session::Retry,
                 session::Detected, session::ScanEnded, session::Finished, session::Checked>;

class DeviceSession
{
public:
    // A moment on a monotonic clock, as the time since any fixed origin. Finer than the waits, so
    // that no wait ends early by the rounding of the moment it began.
    using Time = std::chrono::nanoseconds;

    // Bytes less than this apart are one burst, as the sender has it for the answers.
    static constexpr std::chrono::milliseconds StartRequestQuiet = XmodemSender::BurstQuiet;
    // Start requests in a row that show a bootloader repeating its own, before any wake-up.
    static constexpr int RepeatedStartRequests = 2;

    // Texts of the status line.
    static constexpr char TextPortOpened[] = "Port opened";
    static constexpr char TextOpenPortError[] = "Open port error!";
    static constexpr char TextDeviceConnected[] = "Device connected !";
    static constexpr char TextWaitingBootloader[] = "Waiting  bootloader...";
    static constexpr char TextAborted[] = "Aborded!";
    static constexpr char TextUpdating[] = "Updating in progress...";
    static constexpr char TextSuccess[] = "Success !";
    static constexpr char TextUpdateFailed[] = "Update failed !";
    // What a retry is called while it happens.
    static constexpr char TextRetryNoAnswer[] =
        "no answer from the device, trying block %1 again (%2 of %3)";
    static constexpr char TextRetryRejected[] =
        "the device rejected block %1, trying again (%2 of %3)";
    static constexpr char TextRetryEotNoAnswer[] =
        "no answer from the device, ending the transfer again (%2 of %3)";
    static constexpr char TextRetryEotRejected[] =
        "the device rejected the end of the transfer, trying again (%2 of %3)";
    static constexpr char TextRetryLineNoise[] =
        "noise on the line, trying block %1 again (%2 of %3)";
    static constexpr char TextRetryEotLineNoise[] =
        "noise on the line, ending the transfer again (%2 of %3)";
    // Reasons of a whole update that ends before the transfer.
    static constexpr char NoAnswerReason[] = "no answer to the probe or the wake-up";
    static constexpr char NoStartRequestReason[] = "the bootloader did not ask for the firmware";
    static constexpr char InterruptedReason[] = "the update was interrupted";

    static QString statusText(SessionStatus status);
    // The phase's name in traces: "idle", "probing", "transferring" and so on.
    static const char *phaseName(SessionPhase phase);
    // What a check found, in traces and JSON: "application", "bootloader", "no-answer",
    // "not-opened", "lost", "interrupted".
    static const char *foundName(session::Checked::Found found);
    static QString retryText(const session::Retry &retry);

    explicit DeviceSession(DeviceSessionConfig config = {});
    ~DeviceSession();
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    // The image the bootloader receives: whole 128-byte blocks.
    void setImage(const QByteArray &image) { m_image = image; }
    // The ports present, as the port list last read them; the scan goes over them.
    void setPorts(const QStringList &ports) { m_ports = ports; }

    // ---- What the user or a script asks for -------------------------------------------------
    // Whether the phase takes the request now. Nothing is written into a running transfer (a
    // probe there would corrupt the blocks), nothing starts again on an updated device, nor in a
    // session that ended, nor while a port opens. A driver asks first: a request the phase cannot
    // take is a driver's fault, asserted in debug builds and otherwise counted and ignored.
    bool accepts(SessionRequest request) const;
    int refusedRequests() const { return m_refusedRequests; }

    // Opens `device` (an open port stays as it is), probes it, and after the manual wait reports
    // the device found without looking at its answer. A port that does not open: OpenPortError.
    // A second connect to the port whose wait runs is the same connect and changes nothing.
    void connect(const QString &device, Time now);
    // The automatic scan over the port list: one port opened and probed per tick; the device's
    // answer ends the scan. Each pass ends with the list read again; after the last pass
    // ScanEnded.
    void startScan(Time now);
    // Ends a scan that runs; anything else goes on.
    void stopScan();
    // Restarts the device into its bootloader and wakes it until it asks for the firmware. A port
    // that went away is opened again first.
    void enterBootloader(Time now);
    // The whole update on one port, for scripts: open, probe, restart into the bootloader (or,
    // when the probe goes unanswered, straight to the wake-up), transfer; the port is closed and
    // Finished reported at the end, whatever the outcome.
    void updateDevice(const QString &device, Time now);
    // What is on one port, for a technician, without restarting anything: open, probe and, when
    // the probe goes unanswered, a few wake-ups ("TE", harmless to a bootloader that waits for a
    // transfer); Checked says what answered, and the port is closed. A bootloader that asks for
    // the firmware gets nothing more, not even a cancel.
    void checkDevice(const QString &device, Time now);
    // Stops whatever runs and reports the update as interrupted: a transfer is cancelled on the
    // line (CAN CAN), the port is closed. A finished session stays as it is.
    void cancel(Time now);
    // The program is done with the device: as cancel(), without an outcome.
    void close(Time now);

    // ---- What the driver reports ------------------------------------------------------------
    // The outcome of the last OpenPort: whether the port is open, its clear-to-send line, and
    // why it did not open.
    void opened(bool ok, bool clearToSend, const QString &reason, Time now);
    void received(QByteArrayView bytes, Time now);
    // The port went away (adapter unplugged) and is closed.
    void portLost(Time now);
    // Runs what fell due up to `now`.
    void advance(Time now);

    // ---- What comes out --------------------------------------------------------------------
    bool hasOutput() const { return !m_outputs.empty(); }
    // The oldest output not yet taken; call only while hasOutput().
    SessionOutput takeOutput();
    // When advance() next has something to do; none while nothing waits for time.
    std::optional<Time> nextWake() const;
    SessionPhase phase() const { return m_phase; }
    // The wake-ups sent since the last bootloader entry.
    int bootRetries() const { return m_bootRetries; }
    SessionFlow flow() const { return m_flow; }
    // Whether blocks go out, in either flow.
    bool isTransferring() const { return m_phase == SessionPhase::Transferring; }

private:
    void emitOutput(SessionOutput output) { m_outputs.push_back(std::move(output)); }
    // Whether `request` is taken now; counts (and in debug builds asserts) one that is not.
    bool take(SessionRequest request);
    void status(SessionStatus status, const QString &reason = {});
    // Enters `phase`; its wait, if it has one, falls due at `dueAt`.
    void enter(SessionPhase phase, std::optional<Time> dueAt = {});
    void openPort(const QString &device);
    void closePort();
    void write(const QByteArray &bytes);
    void probe();

    void phaseDue(Time now);
    // The scan's step: closes the port the last step opened and opens the next one of the list;
    // after the last one, the list is read again for another pass, or the scan ends.
    void scanNextPort(Time now);
    // The bootloader entry's step: one more wake-up, or the entry gives up.
    void wakeBootloader(Time now);
    void restartIntoBootloader(Time now);
    void startWakeUp(Time firstTick, Time now);

    void takeFramed(QByteArrayView bytes, Time now);
    void takeReply(const QByteArray &reply, Time now);
    // Follows the bursts of bytes for a start request; one that is all "C" is decided when it
    // has ended (endBurst).
    void takeBurst(QByteArrayView bytes, Time now);
    void endBurst(Time now);
    void forgetStartRequests();
    void deviceAnswered(Time now);
    void startTransfer(Time now);
    void advanceTransfer(const QByteArray &bytes, Time now);
    // The update failed before or during the transfer, for `cause`; in the user's flow `next` is
    // where it stands then, a script's update ends.
    void fail(session::Finished::Cause cause, const QString &reason, SessionPhase next);
    void finish(session::Finished::Cause cause, const QString &reason);
    // A check found `found`: the port goes, and the session takes nothing more.
    void finishCheck(session::Checked::Found found, const QString &reason = {});
    void stop(bool reportInterrupted);
    // The outcome, with how far the transfer got.
    session::Finished outcome(session::Finished::Cause cause, const QString &reason) const;

    DeviceSessionConfig m_config;
    QByteArray m_image;
    std::deque<SessionOutput> m_outputs;

    SessionPhase m_phase = SessionPhase::Idle;
    SessionFlow m_flow = SessionFlow::User;
    // When the phase's one wait falls due: the manual wait, the scan's or the wake-up's tick, the
    // probe's answer, or the bootloader's answer to a block.
    std::optional<Time> m_dueAt;
    int m_refusedRequests = 0;

    // The port as the session knows it: the device last opened, and whether it is open now.
    QString m_device;
    bool m_portOpen = false;
    // A reply of the application firmware not yet terminated.
    ReplyFramer m_carry;
    // The bursts: when the last byte arrived; the burst that may be a start request, whether it
    // held anything but "C", and when it ends; start requests alone in a row.
    std::optional<Time> m_lastByteAt;
    std::optional<Time> m_burstEndsAt;
    bool m_burstNoise = false;
    int m_loneStartRequests = 0;

    QStringList m_ports;
    qint32 m_portIndex = 0;
    qint32 m_scanCycles = 0;
    bool m_probeAnswered = false;
    qint32 m_bootRetries = 0;
    std::unique_ptr<XmodemSender> m_sender;
    qint32 m_reportedProgress = -1;
};

} // namespace vostrel
