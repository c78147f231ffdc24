// What the parts of the whole-update and start-up benchmark share: the window's update from one
// click, timed next to the original design's fixed waits and to the floor of a stop-and-wait
// sender, on any setting the window can be given (the demo's rig with the simulated device in
// this process, or a device behind a port); and the start-up runs (POSIX systems).
#pragma once

#include "app/formsetup.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace vostrel::e2ebench {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline constexpr int Baud = 115200;
inline constexpr int Latencies[] = {1, 16};

struct UpdateResult
{
    double measuredMs = 0;
    double downloadMs = 0; // click to step 3 shown: download, decryption and load
    double derivedMs = 0;  // the original design's fixed waits and pacing
    double floorMs = 0;    // the same waits as the window keeps, and a stop-and-wait transfer
};

// The demo firmware file and the number of blocks of its image.
QByteArray demoPlv();
int blocksOf(const QByteArray &plv);

// One click on "Ready to update !" to "Update completed !" in a window of `setup` (the product's
// waits, periods and limits), the device answering after `latencyMs`; `image` receives the image
// the window sent. Nothing when the update did not complete.
std::optional<UpdateResult> measureUpdate(const FormSetup &setup, int latencyMs, int blocks,
                                          QByteArray *image);
void printHeader(int blocks);
void printRow(int run, int latencyMs, const UpdateResult &result);

// `update [runs]` on the demo's rig (POSIX systems).
int benchUpdate(int runs);
// `update-port PORT LATENCY_MS`: one update of the device behind PORT (vostrel-devsim at 115200
// baud with that answer latency), the firmware from a server on 127.0.0.1; prints the row and the
// SHA-256 of the image sent, for a check on the device's side.
int benchUpdateOnPort(const QString &port, int latencyMs);
// `startup [runs [updater]]` (POSIX systems).
int benchStartup(int runs, const char *updater);

} // namespace vostrel::e2ebench
