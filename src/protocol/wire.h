// The bytes and texts the updater and the Vostrel device exchange: the application firmware's
// probe and restart commands, and the bootloader's XMODEM-CRC control bytes.
#pragma once

#include <QtGlobal>

namespace vostrel::wire {

// Application firmware.
inline constexpr char Probe[] = "$#\r\n";          // asks the application whether it is there
inline constexpr char ProbeReply[] = "#";          // its answer, in front of the terminator
inline constexpr char ReplyTerminator[] = "%";     // ends every reply of the application
inline constexpr char RestartCommand[] = "$R\r\n"; // restarts the application ...
inline constexpr char RestartConfirm[] = "~";      // ... when followed by this byte

// Bootloader.
inline constexpr char WakeUp[] = "TE";    // wakes the bootloader until it asks for data
inline constexpr char StartRequest = 'C'; // the bootloader asks for CRC-16 blocks

inline constexpr char SOH = 0x01;
inline constexpr char EOT = 0x04;
inline constexpr char ACK = 0x06;
inline constexpr char NAK = 0x15;
inline constexpr char CAN = 0x18;

// The line: 115200 baud, 8 data bits, no parity, one stop bit.
inline constexpr qint64 LineBaud = 115200;
inline constexpr qint64 BitsPerCharacter = 10; // start bit, 8 data bits, stop bit

inline constexpr int BlockDataSize = 128;
inline constexpr int BlockSize = 3 + BlockDataSize + 2; // SOH, number, complement, data, CRC
inline constexpr quint16 CrcPolynomial = 0x1021;
inline constexpr quint16 CrcInitial = 0;

} // namespace vostrel::wire
