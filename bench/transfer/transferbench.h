// What the transfer benchmark's parts share: the image of 512 random blocks, the bound the wire
// sets for it at 115200 baud 8N1, and the two ways it runs: the local runs on this machine's
// pseudo-terminals (POSIX systems) and the run on a port with a device already behind it.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vostrel {
class LineTrace;
}

namespace vostrel::transferbench {

inline constexpr int Blocks = 512;
// The largest image the loader builds (its highest address 0x100FF, filled to whole blocks).
inline constexpr int MaxImageBlocks = 514;
inline constexpr int Baud = 115200;
inline constexpr int BitsPerByte = 10;
// The original sender slept 80 ms after every block.
inline constexpr double OriginalPacingS = 0.080;

double wireSeconds(qint64 bytes);
// The wire bound: every block and its one-byte answer, then EOT and its answer.
double wireBound();
QByteArray makeImage(int blocks = Blocks);

// The product's serial path: the device link's whole update of the device waiting in its
// bootloader behind `port`, recording its line in `trace` when given; the time from the
// transfer's start (the bootloader's "C" read) to its outcome, none when it failed (`failure`).
std::optional<double> throughDeviceLink(const QString &port, const QByteArray &image,
                                        QString &failure, LineTrace *trace = nullptr);

// The image to the simulated device and lrzsz sx versus our sender into rx, on pseudo-terminals
// of this machine (POSIX systems only).
int runLocal();

// How the sender reaches the port: the product's serial path (the device link, its session and
// TSerialPort on Qt's serial port), Qt's serial port alone, or the system's own serial calls.
enum class Path { Ours, Qt, Raw };

// The image to a device that waits in its bootloader behind `port` (vostrel-devsim --bootloader,
// paced as the run wants, with an answer latency of `latencyMs`) along `path`. Prints the time
// from the bootloader's "C" to the acknowledged end next to the wire bound plus one latency per
// block, and the image's SHA-256 for a check on the device's side; 0 when the transfer succeeded.
int runOnPort(const QString &port, Path path, int latencyMs);

} // namespace vostrel::transferbench
