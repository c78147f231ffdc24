// The simulated Vostrel device on the master side of a pseudo-terminal, in a thread of its own so
// its timing does not depend on the program under test, which opens portPath() as its serial port.
// The device outlives its updates (see SimulatedDevice); its adapter can be pulled and plugged in
// again, which gives it a new pseudo-terminal, as a real adapter gets a new device file. Like an
// adapter's driver, the line holds nothing while no program has it open (answers due then are
// lost), and its exclusive mode ends when the last program closes it, a killed one too (which
// takes the superuser on a pseudo-terminal).
#pragma once

#include "sim/devicesimoptions.h"
#include "sim/simulateddevice.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

    // Creates the pseudo-terminal (and the link, when the options name one); throws
    // std::runtime_error when there is none, or when the link's name is taken.
    explicit DeviceSimulator(const DeviceSimOptions &options = DeviceSimOptions());
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator &) = delete;
    DeviceSimulator &operator=(const DeviceSimulator &) = delete;

    // Path the program under test opens, e.g. /dev/pts/7; empty while the adapter is out.
    QString portPath() const;
    // The lasting name, when the options give one: a link that follows the pseudo-terminal.
    QString linkPath() const { return m_options.link; }
    const DeviceSimOptions &options() const { return m_options; }
    // Times the adapter was plugged in, the first included.
    int plugIns() const;

    // Called on the device's thread when a transfer finished, with the new firmware, before the
    // device's last acknowledgement leaves (so that whoever keeps it has it when the updater
    // hears of the end). Set before start().
    void setOnFinished(std::function<void(const QByteArray &firmware)> onFinished)
    {
        m_onFinished = std::move(onFinished);
    }

    // Starts and stops the device's thread; both may be called from any thread, stop() twice.
    void start();
    void stop();

    // The adapter pulled: the line hangs up, a transfer that ran is broken. Returns once done.
    void unplug();
    // Plugged in again on a new pseudo-terminal (see portPath()). Returns once done.
    void plugIn();

    // Waits until a transfer ended (EOT acknowledged, cancelled, timed out or hung up) and the
    // last answer left the line, or the time passed; true when it ended.
    bool waitForEnd(int timeoutMs);
    // Waits until `condition` holds for the device's state with no answer on its way, or the
    // time passed; true when it held.
    bool waitFor(const std::function<bool(const SimulatedDevice::Stats &)> &condition,
                 int timeoutMs);
    // A snapshot of the device's state and counters, taken under the lock. Every answer that
    // has reached the line was counted before it was written.
    SimulatedDevice::Stats stats() const;
    // With DeviceSimOptions::recordLine: every byte the device read from the line, and every byte
    // it wrote to it, in order; empty otherwise.
    QByteArray lineIn() const;
    QByteArray lineOut() const;
    // The processor time the device's thread used so far; zero before it ran.
    std::chrono::nanoseconds cpuTime() const;
    bool finished() const { return stats().finished(); }

private:
    enum class Request { None, Unplug, PlugIn };

    void run();
    // On the device's thread, or before it runs.
    void disconnectLine();
    // False when the link could not be made.
    bool connectLine();
    void request(Request what);
    // The last program closed the line: its exclusive mode goes, as with a real adapter.
    void releaseLine();

    DeviceSimOptions m_options;
    std::unique_ptr<Pty> m_pty;
    QString m_portPath;
    int m_plugIns = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    SimulatedDevice::Stats m_stats;
    // The device itself, on the device's thread while it runs.
    std::unique_ptr<SimulatedDevice> m_device;
    Request m_request = Request::None;
    int m_requestTicket = 0; // requests made ...
    int m_doneTicket = 0;    // ... and carried out
    bool m_lineQuiet = true; // no answer waits to go out
    std::function<void(const QByteArray &firmware)> m_onFinished;
    QByteArray m_lineIn;  // see lineIn(), under the lock
    QByteArray m_lineOut; // see lineOut(), under the lock
    // What the device's threads that ended used.
    std::chrono::nanoseconds m_cpuTime{0};
};

} // namespace vostrel
