// How the simulated Vostrel device behaves: where it starts, the faults it shows on demand, how
// its bootloader gives up a broken transfer and how fast its serial line is. Block numbers count
// from 1 like the updater's PacketIndex. Each fault shows once in the device's life (in the first
// transfer that reaches it), so that the next update of the same device can finish; a device
// silent from a block on stays silent. A peer of noise (`noise`) is no Vostrel device at all, or
// a bootloader that answers no block honestly: no updater may ever take it for updated.
#pragma once

#include <QByteArray>
#include <QString>

namespace vostrel {

struct DeviceSimOptions
{
    static constexpr int Never = -1;

    // Peers that only look like a device, as another FTDI device on the bench (a logger, a GPS)
    // or a hostile one may.
    enum class Noise {
        None,
        Random,              // random bytes at random moments, and nothing else
        RandomWithoutNakCan, // the same without NAK and CAN, so that no transfer is cut short
        EarlyAck,            // a bootloader that ACKs a block as soon as its first byte arrives
        AckFlood,            // a bootloader that floods ACKs from the first block on
    };
    // The bootloader's own timeout: a transfer that has gone this long without a whole block
    // first gets its request again ("C", or NAK once a block was taken) and after a second such
    // wait is given up (see SimulatedDevice).
    static constexpr int DefaultSilenceTimeoutMs = 3000;

    bool startInBootloader = false; // in its bootloader without an application (an earlier break)
    int startAfterWakeups = 1;      // answer the K-th "TE" (and every later one) with "C"; Never
    int repeatStartMs = 0;          // then say "C" again this often until a whole block arrived
    int silenceTimeoutMs = DefaultSilenceTimeoutMs; // 0: the bootloader waits for ever
    int nakBlock = 0;                               // NAK this block ...
    int nakCount = 1;                               // ... this many times before taking it
    int nakEotCount = 0;                            // NAK the end of transmission this many times
    int loseAckBlock = 0;                           // take this block but lose its ACK once
    int cancelAtBlock = 0;                          // answer this block with CAN CAN and give up
    int garbageAtBlock = 0; // put garbage bytes in front of this block's answer
    QByteArray garbage = QByteArrayLiteral("\x00\xFFxyz\r\n");
    int hangUpAtBlock = 0;   // hang up the line when this block arrives (the adapter pulled)
    int silentFromBlock = 0; // answer nothing from this block on (1: never answers a block)
    int delayBlock = 0;      // hold the answer to this block ...
    int delayMs = 0;         // ... this long
    int baud = 0;            // 0: as fast as the pty; else an 8N1 line (10 bits per byte)
    int latencyMs = 0;       // added to every answer (the USB adapter's latency)
    Noise noise = Noise::None;
    quint32 noiseSeed = 1; // the random bytes and moments of a peer of noise

    // The line, for DeviceSimulator: after a hang-up the adapter is plugged in again this much
    // later, on a new pseudo-terminal (0: it stays out until plugged in by hand).
    int replugMs = 0;
    // Keep every byte the line carried, both ways (DeviceSimulator::lineIn and lineOut), for
    // tests that compare it with what the updater says it wrote and read.
    bool recordLine = false;
    // A symbolic link to the pseudo-terminal, as /dev/serial/by-id gives an adapter a lasting
    // name: made by the simulator, gone while the adapter is out. Empty: none.
    QString link;
};

} // namespace vostrel
