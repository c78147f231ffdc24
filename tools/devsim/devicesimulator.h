// The simulated Vostrel device on the master side of a pseudo-terminal, in a thread of its own so
// its timing does not depend on the program under test, which opens portPath() as its serial port.
#pragma once

#include "devsim/devicesimoptions.h"
#include "devsim/simulateddevice.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vostrel {

class Pty;

class DeviceSimulator
{
public:
    // A partial block that stops arriving for this long is dropped.
    static constexpr int BlockGapTimeoutMs = 1000;

    // Creates the pseudo-terminal; throws std::runtime_error when there is none.
    explicit DeviceSimulator(const DeviceSimOptions &options = DeviceSimOptions());
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator &) = delete;
    DeviceSimulator &operator=(const DeviceSimulator &) = delete;

    // Path the program under test opens, e.g. /dev/pts/7.
    QString portPath() const;

    // Starts and stops the device's thread; both may be called from any thread, stop() twice.
    void start();
    void stop();

    // Waits until the transfer ended (EOT acknowledged, cancelled or hung up) and the last answer
    // left the line, or the time passed; true when it ended.
    bool waitForEnd(int timeoutMs);
    // A snapshot of the device's state and counters, taken under the lock.
    SimulatedDevice::Stats stats() const;
    bool finished() const { return stats().mode == SimulatedDevice::Mode::Finished; }

private:
    void run();

    DeviceSimOptions m_options;
    std::unique_ptr<Pty> m_pty;
    QString m_portPath;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    SimulatedDevice::Stats m_stats;
    bool m_lineQuiet = true; // no answer waits to go out
};

} // namespace vostrel
