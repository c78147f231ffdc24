// How the simulated Vostrel device behaves: where it starts, the faults it shows on demand and
// how fast its serial line is. Block numbers count from 1 like the updater's PacketIndex.
#pragma once

#include <QByteArray>

namespace vostrel {

struct DeviceSimOptions
{
    static constexpr int Never = -1;

    bool startInBootloader = false; // skip the application firmware
    int startAfterWakeups = 1;      // answer the K-th "TE" (and every later one) with "C"; Never
    int repeatStartMs = 0;          // then say "C" again this often until a whole block arrived
    int nakBlock = 0;               // NAK this block ...
    int nakCount = 1;               // ... this many times before taking it
    int nakEotCount = 0;            // NAK the end of transmission this many times
    int loseAckBlock = 0;           // take this block but lose its ACK once
    int cancelAtBlock = 0;          // answer this block with CAN CAN and give up
    int garbageAtBlock = 0;         // put garbage bytes in front of this block's answer
    QByteArray garbage = QByteArrayLiteral("\x00\xFFxyz\r\n");
    int hangUpAtBlock = 0;   // hang up the line when this block arrives
    int silentFromBlock = 0; // answer nothing from this block on (1: never answers a block)
    int delayBlock = 0;      // hold the answer to this block ...
    int delayMs = 0;         // ... this long
    int baud = 0;            // 0: as fast as the pty; else an 8N1 line (10 bits per byte)
    int latencyMs = 0;       // added to every answer (the USB adapter's latency)
};

} // namespace vostrel
