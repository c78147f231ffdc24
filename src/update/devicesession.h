// DeviceSession: the update of one Vostrel device over one serial port, without I/O. It finds the
// device (a probe on a chosen port, or a scan over the port list), restarts it into its
// bootloader, wakes the bootloader and sends it the firmware. Bytes that arrived, open results and
// the time go in; bytes to write, open and close requests, the next time it needs waking, and
// events (status, progress, outcome) come out, in order, from takeOutput().
#pragma once

#include "protocol/xmodemsender.h"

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

namespace session {

// Requests to the driver. OpenPort is answered with DeviceSession::opened() before the driver
// takes the next output; RefreshPorts with DeviceSession::setPorts().
struct OpenPort
{
    QString device;
};
struct ClosePort
{};
struct Write
{
    QByteArray bytes;
};
struct RefreshPorts
{};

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
// The device was found: by its answer to the probe, or (answered false) when the wait after a
// probe on a port chosen by the user is over.
struct Detected
{
    bool answered;
};
// The scan made its last pass without an answer: the user picks a port.
struct ScanEnded
{};
// The update is over: the bootloader acknowledged the whole image (succeeded), or it failed.
struct Finished
{
    bool succeeded;
    QString reason;
};

} // namespace session

using SessionOutput =
    std::variant<session::OpenPort, session::ClosePort, session::Write, session::RefreshPorts,
                 session::Status, session::Progress, session::Detected, session::ScanEnded,
                 session::Finished>;

class DeviceSession
{
public:
    // A moment on a monotonic clock, as the time since any fixed origin.
    using Time = std::chrono::milliseconds;

    // Texts of the status line.
    static constexpr char TextPortOpened[] = "Port opened";
    static constexpr char TextOpenPortError[] = "Open port error!";
    static constexpr char TextDeviceConnected[] = "Device connected !";
    static constexpr char TextWaitingBootloader[] = "Waiting  bootloader...";
    static constexpr char TextAborted[] = "Aborded!";
    static constexpr char TextUpdating[] = "Updating in progress...";
    static constexpr char TextSuccess[] = "Success !";
    static constexpr char TextUpdateFailed[] = "Update failed !";
    // Reasons of a whole update that ends before the transfer.
    static constexpr char NoAnswerReason[] = "no answer to the probe or the wake-up";
    static constexpr char NoStartRequestReason[] = "the bootloader did not ask for the firmware";
    static constexpr char InterruptedReason[] = "the update was interrupted";

    static QString statusText(SessionStatus status);

    explicit DeviceSession(DeviceSessionConfig config = {});
    ~DeviceSession();
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    // The image the bootloader receives: whole 128-byte blocks.
    void setImage(const QByteArray &image) { m_image = image; }

    // ---- What the user or a script asks for -------------------------------------------------
    // Opens `device` (an open port stays as it is), probes it, and after the manual wait reports
    // the device found without looking at its answer. A port that does not open: OpenPortError.
    // These requests, like the bootloader entry, are ignored while a transfer runs.
    void connect(const QString &device, Time now);
    // The automatic scan over `ports`: one port opened and probed per tick; the device's answer
    // ends the scan. Each pass ends with a refreshed list; after the last pass ScanEnded.
    void startScan(const QStringList &ports, Time now);
    void stopScan();
    // The port list the scan goes over, as refreshed.
    void setPorts(const QStringList &ports) { m_ports = ports; }
    // Restarts the device into its bootloader and wakes it until it asks for the firmware.
    // Ignored while a transfer runs.
    void enterBootloader(Time now);
    // The whole update on one port, for scripts: open, probe, restart into the bootloader (or,
    // when the probe goes unanswered, straight to the wake-up), transfer; the port is closed and
    // Finished reported at the end, whatever the outcome.
    void updateDevice(const QString &device, Time now);
    // Stops whatever runs: a transfer is cancelled on the line (CAN CAN), the port is closed.
    void cancel(Time now);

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

    // ---- State, for tests and views --------------------------------------------------------
    qint32 PacketIndex() const { return m_sender ? m_sender->packetIndex() : 0; }
    qint32 BootRetries() const { return m_bootRetries; }
    qint32 PortIndex() const { return m_portIndex; }
    qint32 ScanCycles() const { return m_scanCycles; }
    bool isTransferring() const { return m_sender && m_sender->isRunning(); }
    bool isScanning() const { return m_scanTickAt.has_value(); }
    bool isWaitingForBootloader() const { return m_bootTickAt.has_value(); }
    bool isFinished() const { return m_finished; }
    bool isUpdated() const { return m_updated; }

private:
    enum class OpenPurpose { None, Connect, Scan, Update };

    void emitOutput(SessionOutput output) { m_outputs.push_back(std::move(output)); }
    void status(SessionStatus status, const QString &reason = {});
    void openPort(const QString &device, OpenPurpose purpose);
    void closePort();
    void write(const QByteArray &bytes);
    void probe();

    void Timer_ConnexionTimer(Time now);
    void Timer_BootTimer(Time now);
    void manualWaitOver();
    void probeUnanswered(Time now);
    void startWakeUp(Time firstTick);

    // The probe reply and the start request among the replies of the application firmware,
    // each cut at the terminator.
    void takeFramed(QByteArrayView bytes, Time now);
    void takeReply(const QByteArray &reply, Time now);
    // Raw bytes after the bootloader entry: any start request starts the transfer.
    void takeRaw(QByteArrayView bytes, Time now);
    void deviceAnswered();
    void SendFirmware(Time now);
    void advanceTransfer(const QByteArray &bytes, Time now);
    void finish(bool succeeded, const QString &reason);

    DeviceSessionConfig m_config;
    QByteArray m_image;
    std::deque<SessionOutput> m_outputs;

    // The port as the session knows it.
    bool m_portOpen = false;
    bool m_portLost = false;
    OpenPurpose m_openPurpose = OpenPurpose::None;
    // Replies are cut at the terminator until the bootloader entry; from then on every byte
    // counts by itself.
    bool m_framed = true;
    QByteArray m_carry;

    // Detection: the device has not been found yet.
    bool m_detecting = false;
    QStringList m_ports;
    qint32 m_portIndex = 0;
    qint32 m_scanCycles = 0;

    // A whole update for a script.
    bool m_automatic = false;
    bool m_probeAnswered = false;

    qint32 m_bootRetries = 0;
    std::unique_ptr<XmodemSender> m_sender;
    qint32 m_reportedProgress = -1;
    bool m_updated = false;  // a transfer succeeded: nothing starts again
    bool m_finished = false; // a whole update ended: the session takes nothing more

    std::optional<Time> m_manualWaitAt;
    std::optional<Time> m_scanTickAt;
    std::optional<Time> m_bootTickAt;
    std::optional<Time> m_probeTimeoutAt;
    std::optional<Time> m_answerAt;
};

} // namespace vostrel
