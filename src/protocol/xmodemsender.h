// The XMODEM-CRC sender of the firmware transfer, without I/O: the bootloader's answers and
// timeouts go in, the bytes to write come out. A block goes again on NAK or silence; the transfer
// succeeds only when the bootloader acknowledged every block and the end of transmission.
// One sender serves one transfer; a new attempt takes a new sender.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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
};

class XmodemSender
{
public:
    using Config = XmodemSenderConfig;

    enum class State { Idle, Running, Succeeded, Failed };

    enum class Failure {
        None,
        // A block that used up its tries: NoAnswer when every try ended in silence (timeout),
        // BlockRejected when every try got a NAK, BlockNotAccepted when its tries got both.
        NoAnswer,
        Cancelled, // two CAN in a row
        BlockRejected,
        EotNotAcknowledged,
        Disconnected,
        BlockNotAccepted,
    };

    // Reasons shown to the user; failureText() fills in the block number and the tries limit.
    static constexpr char NoAnswerText[] = "the device did not answer";
    static constexpr char CancelledText[] = "the device cancelled the update";
    static constexpr char BlockRejectedText[] = "block %1 was rejected %2 times";
    static constexpr char EotNotAcknowledgedText[] = "the end of the transfer was not acknowledged";
    static constexpr char DisconnectedText[] = "the device was disconnected";
    static constexpr char BlockNotAcceptedText[] = "block %1 was not accepted after %2 tries";

    // Sends FirmwareBuffer[0 .. FirmwareSize): size / 128 whole blocks (a remainder is not sent).
    // The bytes are copied (a QByteArray is shared, not copied).
    explicit XmodemSender(const QByteArray &image);
    XmodemSender(const QByteArray &image, const Config &config);
    XmodemSender(const char *image, qint64 size, const Config &config = Config());

    // Call once, when the bootloader's start request "C" arrived. Returns block 1 (or EOT for an
    // empty image). Further calls return nothing: a second "C" never starts a second transfer.
    QByteArray start();
    // Feed every byte the bootloader sends while the transfer runs; returns what to write next.
    // Only ACK, NAK and two CAN in a row answer a block. A "C" is no answer: a bootloader that
    // repeats its start request until block 1 reaches it sends one that crosses block 1 on the
    // line, and taking it for a NAK would send block 1 twice and leave the sender one ACK ahead
    // of the device. A block 1 that really got lost goes again after the answer timeout.
    QByteArray onBytes(QByteArrayView bytes);
    // The answer timeout: the driver arms a single-shot timer of timeoutMs() each time it writes
    // what a call returned, stops it once the transfer is no longer running, and calls this when
    // it fires. Bytes that decide nothing (noise, a single CAN, a "C") leave the timer running.
    // XMODEM's ACK carries no block number, so an ACK that comes later than the timeout is
    // taken for the block sent again: keep the timeout well above the device's answer time.
    QByteArray onTimeout();
    // The port went away (unplugged adapter, read or write error): the transfer fails.
    void onDisconnected();

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    Failure failure() const { return m_failure; }
    // The reason for the user, empty while there is no failure.
    QString failureText() const;

    // Number of the block being sent, counted from 1; blockCount() + 1 while EOT goes out.
    qint32 packetIndex() const { return m_packetIndex; }
    // Sends of the current block (or of EOT) so far.
    int tries() const { return m_tries; }
    bool sendingEot() const { return m_sendingEot; }
    qint32 acknowledgedBlocks() const { return m_acknowledged; }
    qint32 blockCount() const { return m_blockCount; }
    // True while the answer timer has to run (see onTimeout()).
    bool timeoutArmed() const { return isRunning(); }
    int timeoutMs() const { return m_config.answerTimeoutMs; }

private:
    QByteArray sendCurrent();
    QByteArray retry(bool nak);
    QByteArray fail(Failure failure);

    QByteArray m_image;
    Config m_config;
    qint32 m_blockCount = 0;
    State m_state = State::Idle;
    Failure m_failure = Failure::None;
    qint32 m_packetIndex = 0;
    int m_tries = 0;
    int m_naks = 0; // tries of the current block that ended in a NAK
    bool m_sendingEot = false;
    bool m_lastWasCan = false;
    qint32 m_acknowledged = 0;
};

} // namespace vostrel
