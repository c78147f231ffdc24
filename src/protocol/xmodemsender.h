// The XMODEM-CRC sender of the firmware transfer, without I/O: the bootloader's answers, timeouts
// and the time go in, the bytes to write come out. A block goes again on NAK, on silence and on a
// garbled answer; the transfer succeeds only when the bootloader acknowledged every block and the
// end of transmission. One sender serves one transfer; a new attempt takes a new sender.
//
// What counts as an answer. XMODEM's ACK carries no block number, and a line can carry bytes that
// no bootloader sent (noise, another device's data): an answer counts only when it is one byte
// alone in its read and in its burst (nothing else less than BurstQuiet before it), the only
// thing that arrived since the send, and it arrived after the send could have reached the device
// (the send's time on the wire, at the line's baud rate, since it was handed to the driver; a
// bootloader cannot answer a block it has not received). A read that holds an answer among other
// bytes, or that follows other bytes since the send, is a line fault: the same block goes again
// (a try; the bootloader takes a repeated block as a duplicate). Whatever arrives before the send
// could have reached the device answers nothing.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

namespace vostrel {

// Limits of the transfer; tests shorten them.
struct XmodemSenderConfig
{
    static constexpr int DefaultMaxBlockTries = 10;
    static constexpr int DefaultAnswerTimeoutMs = 10000;
    static constexpr int DefaultMaxEotTries = 10;

    int maxBlockTries = DefaultMaxBlockTries;     // sends of one block without an ACK, then failed
    int answerTimeoutMs = DefaultAnswerTimeoutMs; // wait for an answer after each send
    int maxEotTries = DefaultMaxEotTries;         // sends of EOT without an ACK, then failed
    // The least time from handing a send to the driver until an answer to it counts. Empty: the
    // send's own time on the wire (a block 11.5 ms at 115200 baud, EOT 87 us). A simulated line
    // that is not paced answers at once, so its tests set 0.
    std::optional<std::chrono::nanoseconds> minimumAnswerTime;
};

class XmodemSender
{
public:
    using Config = XmodemSenderConfig;
    // A moment on a monotonic clock, as the time since any fixed origin.
    using Time = std::chrono::nanoseconds;

    enum class State { Idle, Running, Succeeded, Failed };

    enum class Failure {
        None,
        // A block that used up its tries: NoAnswer when every try ended in silence (timeout),
        // BlockRejected when every try got a NAK, LineNoise when every try got a garbled answer,
        // BlockNotAccepted when its tries ended in more than one of these ways.
        NoAnswer,
        Cancelled, // two CAN in a row
        BlockRejected,
        EotNotAcknowledged,
        Disconnected,
        BlockNotAccepted,
        LineNoise,
    };

    // Why the current send is a send again.
    enum class RetryCause { None, NoAnswer, Rejected, LineNoise };

    // Bytes less than this apart are one burst. Longer than the FTDI adapter's latency timer
    // (16 ms by default), which holds back and packs together what arrives within it.
    static constexpr std::chrono::milliseconds BurstQuiet{20};

    // Reasons shown to the user; failureText() fills in the block number and the tries.
    static constexpr char NoAnswerText[] = "block %1 got no answer %2 times";
    static constexpr char CancelledText[] = "the device cancelled the update";
    static constexpr char BlockRejectedText[] = "block %1 was rejected %2 times";
    static constexpr char EotNotAcknowledgedText[] = "the end of the transfer was not acknowledged";
    static constexpr char DisconnectedText[] = "the device was disconnected";
    static constexpr char BlockNotAcceptedText[] = "block %1 was not accepted after %2 tries";
    static constexpr char LineNoiseText[] =
        "block %1 got no clear answer in %2 tries: noise on the line, or no bootloader";

    // How long `bytes` take on the wire at the line's baud rate.
    static std::chrono::nanoseconds wireTime(qsizetype bytes);

    // Sends FirmwareBuffer[0 .. FirmwareSize): size / 128 whole blocks (a remainder is not sent).
    // The bytes are copied (a QByteArray is shared, not copied).
    explicit XmodemSender(const QByteArray &image);
    XmodemSender(const QByteArray &image, const Config &config);
    XmodemSender(const char *image, qint64 size, const Config &config = Config());

    // Each call returns what to write at `now`, and the driver hands it to the driver of the
    // line at once, after clearing the line's input (what arrived before a send answers nothing).

    // Call once, when the bootloader's start request "C" arrived. Returns block 1 (or EOT for an
    // empty image). Further calls return nothing: a second "C" never starts a second transfer.
    QByteArray start(Time now);
    // One read: the bytes the line handed over together, as they arrived at `now`. Only an ACK
    // or NAK alone answers a block (see above), and CAN CAN cancels. A "C" is no answer to block
    // 1: a bootloader that repeats its start request until block 1 reaches it sends one that
    // crosses block 1 on the line; it neither answers nor garbles. A block 1 that really got lost
    // goes again after the answer timeout.
    QByteArray onBytes(QByteArrayView bytes, Time now);
    // The answer timeout: the driver arms a single-shot timer of timeoutMs() each time it writes
    // what a call returned, stops it once the transfer is no longer running, and calls this when
    // it fires. Bytes that decide nothing (noise, a single CAN, a "C") leave the timer running.
    // An answer later than the timeout is taken for the block sent again: keep the timeout well
    // above the device's answer time.
    QByteArray onTimeout(Time now);
    // The port went away (unplugged adapter, read or write error): the transfer fails.
    void onDisconnected();

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    Failure failure() const { return m_failure; }
    // The reason for the user, empty while there is no failure.
    QString failureText() const;

    // Number of the block being sent, counted from 1; blockCount() + 1 while EOT goes out.
    qint32 packetIndex() const { return m_packetIndex; }
    // Sends of the current block (or of EOT) so far, and why the last one was a send again.
    int tries() const { return m_tries; }
    RetryCause retryCause() const { return m_retryCause; }
    bool sendingEot() const { return m_sendingEot; }
    qint32 acknowledgedBlocks() const { return m_acknowledged; }
    qint32 blockCount() const { return m_blockCount; }
    // True while the answer timer has to run (see onTimeout()).
    bool timeoutArmed() const { return isRunning(); }
    int timeoutMs() const { return m_config.answerTimeoutMs; }

private:
    QByteArray sendCurrent(Time now);
    QByteArray retry(RetryCause cause, Time now);
    QByteArray fail(Failure failure);

    QByteArray m_image;
    Config m_config;
    qint32 m_blockCount = 0;
    State m_state = State::Idle;
    Failure m_failure = Failure::None;
    qint32 m_packetIndex = 0;
    int m_tries = 0;
    // Tries of the current block that ended in a NAK, and in a garbled answer.
    int m_naks = 0;
    int m_lineFaults = 0;
    RetryCause m_retryCause = RetryCause::None;
    bool m_sendingEot = false;
    bool m_lastWasCan = false;
    qint32 m_acknowledged = 0;
    // The current send's answer counts from this moment on ...
    Time m_answersFrom{0};
    // ... when nothing else arrived since the send, and nothing (a start request that crossed
    // block 1) in the burst in front of it.
    bool m_disturbed = false;
    std::optional<Time> m_lastByteAt;
};

} // namespace vostrel
