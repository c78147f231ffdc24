// DeviceSession: the update of one Vostrel device over one serial port, without I/O. It finds the
// device (a probe on a chosen port, or a scan over the port list), restarts it into its
// bootloader, wakes the bootloader and sends it the firmware. Bytes that arrived, open results, the
// port list and the time go in; bytes to write, open and close requests, the next time it needs
// waking, and events (status, progress, retries, outcome) come out, in order, from takeOutput().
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

// Where the sequence stands; exactly one at a time. The phase also says which flow runs: the
// user's, where each step waits for the next request and an outcome leaves the session ready for
// another try, or a script's whole update (updateDevice), which goes on by itself and ends,
// whatever the outcome, with the port closed.
enum class SessionPhase {
    // The user's flow.
    Idle,           // nothing runs; an open port is listened to for the probe reply
    Connecting,     // the port the user chose is being opened
    ManualWait,     // the probe went out on it; the device counts as found when the wait is over
    Scanning,       // one port of the list opened and probed per tick
    Found,          // the device was found; the bootloader entry comes next
    Reopening,      // the port that went away is opened again for a new bootloader entry
    Waking,         // the restart command went out; "TE" every tick until the bootloader asks
    Aborted,        // no request after the last wake-up; a late one still starts the transfer
    Transferring,   // blocks go out, each until the bootloader acknowledges it
    Updated,        // the bootloader took the whole image: nothing starts again
    TransferFailed, // the transfer failed; only a new bootloader entry starts another
    PortLost,       // the adapter went away; a new bootloader entry opens the port again
    // A script's flow.
    Opening,            // the port is being opened
    Probing,            // the probe went out; its answer is awaited
    ScriptWaking,       // as Waking; when the bootloader never asks, the update has failed
    ScriptTransferring, // as Transferring; its outcome ends the update
    // Both.
    Finished, // a script's update ended, or the session was closed: it takes nothing more
};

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
    enum class Cause { NoAnswer, Rejected };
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
// The update is over: the bootloader acknowledged the whole image (succeeded), or it failed.
struct Finished
{
    bool succeeded;
    QString reason;
    qint32 block = 0; // the block the transfer had reached; 0 when it never started
};

} // namespace session

using SessionOutput =
    std::variant<session::OpenPort, session::ClosePort, session::Write, session::RefreshPorts,
                 session::Status, session::Progress, session::Retry, session::Detected,
                 session::ScanEnded, session::Finished>;

class DeviceSession
{
public:
    // A moment on a monotonic clock, as the time since any fixed origin. Finer than the waits, so
    // that no wait ends early by the rounding of the moment it began.
    using Time = std::chrono::nanoseconds;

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
    // Reasons of a whole update that ends before the transfer.
    static constexpr char NoAnswerReason[] = "no answer to the probe or the wake-up";
    static constexpr char NoStartRequestReason[] = "the bootloader did not ask for the firmware";
    static constexpr char InterruptedReason[] = "the update was interrupted";

    static QString statusText(SessionStatus status);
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
    // Opens `device` (an open port stays as it is), probes it, and after the manual wait reports
    // the device found without looking at its answer. A port that does not open: OpenPortError.
    // A second connect to the port whose wait runs is the same connect and changes nothing.
    // These requests, like the bootloader entry, are ignored while a transfer runs.
    void connect(const QString &device, Time now);
    // The automatic scan over the port list: one port opened and probed per tick; the device's
    // answer ends the scan. Each pass ends with the list read again; after the last pass
    // ScanEnded.
    void startScan(Time now);
    void stopScan();
    // Restarts the device into its bootloader and wakes it until it asks for the firmware. A port
    // that went away is opened again first. Ignored while a transfer runs and once the device is
    // updated.
    void enterBootloader(Time now);
    // The whole update on one port, for scripts: open, probe, restart into the bootloader (or,
    // when the probe goes unanswered, straight to the wake-up), transfer; the port is closed and
    // Finished reported at the end, whatever the outcome.
    void updateDevice(const QString &device, Time now);
    // Stops whatever runs and reports the update as interrupted: a transfer is cancelled on the
    // line (CAN CAN), the port is closed.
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
    std::optional<Time> nextWake() const { return m_dueAt; }
    SessionPhase phase() const { return m_phase; }
    // The wake-ups sent since the last bootloader entry.
    int bootRetries() const { return m_bootRetries; }
    // Whether blocks go out, in either flow.
    bool isTransferring() const;

private:
    void emitOutput(SessionOutput output) { m_outputs.push_back(std::move(output)); }
    // Whether a request of the user or a script (connect, scan, bootloader entry, update) is
    // taken now.
    bool takesRequests() const;
    void status(SessionStatus status, const QString &reason = {});
    // Enters `phase`; its wait, if it has one, falls due at `dueAt`.
    void enter(SessionPhase phase, std::optional<Time> dueAt = {});
    void openPort(const QString &device);
    void closePort();
    void write(const QByteArray &bytes);
    void probe();

    // Whether the phase belongs to a script's flow.
    bool scriptRuns() const;

    void phaseDue(Time now);
    // The scan's step: closes the port the last step opened and opens the next one of the list;
    // after the last one, the list is read again for another pass, or the scan ends.
    void scanNextPort(Time now);
    // The bootloader entry's step: one more wake-up, or the entry gives up.
    void wakeBootloader(Time now);
    void restartIntoBootloader(Time now);
    void startWakeUp(Time firstTick, Time now);

    // Replies of the application firmware are cut at the terminator until the bootloader entry;
    // from then on every byte counts by itself.
    bool repliesFramed() const;
    bool probeReplyCounts() const;
    void takeFramed(QByteArrayView bytes, Time now);
    void takeReply(const QByteArray &reply, Time now);
    void takeRaw(QByteArrayView bytes, Time now);
    bool startRequestCounts() const;
    void deviceAnswered(Time now);
    void startTransfer(Time now);
    void advanceTransfer(const QByteArray &bytes, session::Retry::Cause cause, Time now);
    // The update failed before or during the transfer, with `reason`; in the user's flow `next` is
    // where it stands then, a script's update ends.
    void fail(const QString &reason, SessionPhase next);
    void finish(bool succeeded, const QString &reason);
    void stop(bool reportInterrupted);

    DeviceSessionConfig m_config;
    QByteArray m_image;
    std::deque<SessionOutput> m_outputs;

    SessionPhase m_phase = SessionPhase::Idle;
    // When the phase's one wait falls due: the manual wait, the scan's or the wake-up's tick, the
    // probe's answer, or the bootloader's answer to a block.
    std::optional<Time> m_dueAt;

    // The port as the session knows it: the device last opened, and whether it is open now.
    QString m_device;
    bool m_portOpen = false;
    // A reply of the application firmware not yet terminated.
    ReplyFramer m_carry;

    QStringList m_ports;
    qint32 m_portIndex = 0;
    qint32 m_scanCycles = 0;
    bool m_probeAnswered = false;
    qint32 m_bootRetries = 0;
    std::unique_ptr<XmodemSender> m_sender;
    qint32 m_reportedProgress = -1;
};

} // namespace vostrel
