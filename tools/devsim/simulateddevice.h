// The Vostrel device without I/O: its application firmware (probe, restart) and its XMODEM-CRC
// bootloader, with faults on demand. Bytes from the updater go in, timed answers come out.
#pragma once

#include "devsim/devicesimoptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace vostrel {

class SimulatedDevice
{
public:
    enum class Mode { Application, Bootloader, Receiving, Finished, Failed, HungUp };

    struct Answer
    {
        QByteArray bytes;
        int delayMs = 0;     // extra wait before the answer goes out (fault)
        bool hangUp = false; // hang up the line instead of answering
    };

    struct Stats
    {
        Mode mode = Mode::Application;
        QByteArray image;                // data of every accepted block, in order
        int blocks = 0;                  // accepted blocks
        int naks = 0;                    // NAKs sent
        int duplicates = 0;              // repeated blocks acknowledged and dropped
        int repeatedStarts = 0;          // "C" said again while waiting for the first block
        int wakeups = 0;                 // "TE" seen in the bootloader
        int probes = 0;                  // probes answered
        int noise = 0;                   // bytes between blocks that were neither SOH nor EOT
        bool cancelledByUpdater = false; // the updater gave up with CAN CAN between blocks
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

    Mode mode() const { return m_stats.mode; }
    const Stats &stats() const { return m_stats; }

private:
    void feedApplication(QList<Answer> &out);
    void feedBootloader(QList<Answer> &out);
    void feedReceiving(QList<Answer> &out);
    void takeBlock(const QByteArray &block, QList<Answer> &out);

    DeviceSimOptions m_options;
    Stats m_stats;
    QByteArray m_rx;
    qint32 m_expected = 1; // next block, counted from 1
    int m_naksOfBlock = 0;
    int m_naksOfEot = 0;
    bool m_ackLost = false;
    bool m_blockArrived = false; // a whole block came in, good or bad
};

} // namespace vostrel
