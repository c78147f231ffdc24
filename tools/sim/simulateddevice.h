// The Vostrel device without I/O: its application firmware (probe, restart) and its XMODEM-CRC
// bootloader, with faults on demand. Bytes from the updater go in, timed answers come out. The
// device lives through any number of updates, as the real one does.
//
// What the device is documented to do:
// - the application answers the probe "$#\r\n" with "#%" and restarts into the bootloader on
//   "$R\r\n" followed by "~";
// - the bootloader answers the wake-up "TE" with "C" and receives the image with XMODEM-CRC:
//   133-byte blocks numbered from 1, ACK for a good block, NAK for a damaged one, the end of
//   transmission acknowledged; a finished transfer starts the new application.
//
// Our model of what its bootloader does after a break (not documented by the maker; chosen to
// be the strictest reading that still lets the updater's promise hold):
// - taking block 1 erases the application: until a transfer finishes the device has none, and
//   whatever breaks the transfer leaves it in its bootloader;
// - a transfer breaks when the updater cancels (CAN CAN between blocks), when the bootloader
//   cancels it (a block out of sequence), when the line hangs up (the adapter pulled), or when the
//   updater goes silent: after silenceTimeoutMs without a whole block the bootloader asks once
//   more ("C" before the first block, NAK after it), and after a second such wait it gives up;
// - after a break it waits in its bootloader: it answers no probe, answers "TE" with "C" again and
//   takes a new transfer from block 1 (anything else between blocks is noise to it);
// - plugged in again (power back) it starts its application when it has one, else its bootloader.
//
// A peer of noise (DeviceSimOptions::noise) answers as its kind does instead (see there); it
// accepts no block.
#pragma once

#include "sim/devicesimoptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QRandomGenerator>

namespace vostrel {

class SimulatedDevice
{
public:
    enum class Mode {
        Application, // the application runs: probe and restart
        Bootloader,  // the bootloader waits for the wake-up
        Receiving,   // a transfer runs
        Unplugged,   // no power, no line
    };
    // How the last transfer ended.
    enum class Ending {
        None,               // none has ended yet
        Finished,           // the end of transmission was acknowledged: the new application runs
        CancelledByUpdater, // CAN CAN from the updater
        CancelledByDevice,  // the bootloader gave up: a block out of sequence, or a fault
        TimedOut,           // the updater went silent
        HungUp,             // the line went while the transfer ran
    };

    struct Answer
    {
        QByteArray bytes;
        int delayMs = 0;     // extra wait before the answer goes out (fault)
        bool hangUp = false; // hang up the line instead of answering
    };

    struct Stats
    {
        Mode mode = Mode::Application;
        bool applicationPresent = true; // false from block 1 of a transfer until one finishes
        QByteArray firmware;            // the application the last finished transfer wrote
        QByteArray image;               // data of the accepted blocks of the current or last
                                        // transfer, in order
        Ending lastEnding = Ending::None;
        int transfers = 0;               // transfers begun ("C" said after a wake-up)
        int transfersEnded = 0;          // ... and ended, however
        int transfersFinished = 0;       // ... and finished
        int blocks = 0;                  // accepted blocks, in all transfers
        int naks = 0;                    // NAKs sent
        int duplicates = 0;              // repeated blocks acknowledged and dropped
        int repeatedStarts = 0;          // "C" said again while waiting for the first block
        int silences = 0;                // the bootloader's timeout ran out in a transfer
        int wakeups = 0;                 // "TE" seen in the bootloader
        int probes = 0;                  // probes answered
        int noise = 0;                   // bytes between blocks that were neither SOH nor EOT
        bool cancelledByUpdater = false; // the updater gave up with CAN CAN (in any transfer)
        // The line, as DeviceSimulator sees it: a program has it open.
        bool lineOpen = false;

        bool finished() const { return lastEnding == Ending::Finished; }
    };

    explicit SimulatedDevice(const DeviceSimOptions &options = DeviceSimOptions());

    QList<Answer> feed(QByteArrayView bytes);
    // A block that stopped arriving half-way is dropped, so the sender's retry starts clean.
    void dropPartialBlock();
    bool hasPartialBlock() const { return !m_rx.isEmpty(); }
    // A bootloader with DeviceSimOptions::repeatStartMs asks again for its first block on a timer
    // of its own: while this is true, the caller calls repeatStartRequest() every repeatStartMs.
    bool awaitsFirstBlock() const;
    // "C" once more while the first block has not arrived whole, else nothing.
    QList<Answer> repeatStartRequest();

    // The bootloader's own timeout: while a transfer runs (and silenceTimeoutMs is set), the
    // caller calls silenceElapsed() when silenceTimeoutMs have passed since the start request,
    // the last whole block or end of transmission (see frames()), or the last silenceElapsed().
    bool watchesSilence() const;
    // Whole blocks and ends of transmission that have arrived, good or bad, in all transfers.
    int frames() const { return m_frames; }
    QList<Answer> silenceElapsed();

    // A peer of noise that talks by itself: while this is true, the caller calls chatter() when
    // nextChatterUs() has passed since it last did (or since this became true).
    bool chatters() const;
    qint64 nextChatterUs();
    QList<Answer> chatter();

    // The adapter pulled: the line and the power go; a transfer that ran is broken.
    void unplug();
    // Plugged in again: the application starts when there is one, else the bootloader.
    void plugIn();

    Mode mode() const { return m_stats.mode; }
    const Stats &stats() const { return m_stats; }

private:
    void feedApplication(QList<Answer> &out);
    void feedBootloader(QList<Answer> &out);
    void feedReceiving(QList<Answer> &out);
    void takeBlock(const QByteArray &block, QList<Answer> &out);
    // A bootloader of noise that takes no block: EarlyAck and AckFlood.
    void feedHostile(QList<Answer> &out);
    // The transfer ends; the bootloader waits for the next wake-up unless it finished.
    void endTransfer(Ending ending);
    bool silentNow() const;

    DeviceSimOptions m_options;
    Stats m_stats;
    QByteArray m_rx;
    qint32 m_expected = 1; // next block, counted from 1
    int m_frames = 0;
    int m_silencesInRow = 0;
    int m_naksOfBlock = 0;
    int m_naksOfEot = 0;
    bool m_ackLost = false;
    bool m_cancelShown = false;
    bool m_hangUpShown = false;
    bool m_blockArrived = false; // a whole block came in, good or bad, in this transfer
    QRandomGenerator m_random;
    qsizetype m_skip = 0; // bytes of a block that a bootloader of noise has answered already
};

} // namespace vostrel
