// The XMODEM-CRC sender over the system's own serial calls, without Qt: POSIX descriptors on Linux,
// Win32 handles on Windows. The floor of any sender on the system, against which the product's
// serial path is measured.
#pragma once

#include <QString>

#include <memory>

namespace vostrel {

class XmodemSender;

class RawLine
{
public:
    // Opens the port raw, 115200 baud 8N1; throws std::runtime_error.
    explicit RawLine(const QString &port);
    ~RawLine();
    RawLine(const RawLine &) = delete;
    RawLine &operator=(const RawLine &) = delete;

    // Writes the wake-up every intervalMs, up to maxWakeups times, until the bootloader's "C".
    bool waitForStart(int intervalMs, int maxWakeups);
    // Runs the sender to its end: writes what it returns, feeds what arrives, fires its timeout.
    void run(XmodemSender &sender);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

} // namespace vostrel
