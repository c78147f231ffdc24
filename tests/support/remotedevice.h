// RemoteDevice: the native simulated device (vostrel-devsim) behind a COM port of the wine prefix,
// asked for by a Windows program under wine. The script that runs the program
// (tests/windows/qtest_with_devices.sh) starts vostrel-devsim with the options asked for, points
// the port at its pseudo-terminal and tells when it has ended; the folder of these requests is
// named by VOSTREL_TEST_DEVICES. The image the device received is checked on its side.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vostrel {

class RemoteDevice
{
public:
    static constexpr char FolderVariable[] = "VOSTREL_TEST_DEVICES";
    // What vostrel-devsim reports at each plug-in of its adapter, before the pseudo-terminal.
    static constexpr char PlugInText[] = "simulated device on ";
    static constexpr int StartTimeoutMs = 20000;

    // Asks for a device with vostrel-devsim's `options` behind `port` (COM5 to COM8) and waits
    // until the port leads to it; error() says why when it does not.
    explicit RemoteDevice(const QStringList &options = {},
                          const QString &port = QStringLiteral("COM5"));
    // Stops the device when it still runs.
    ~RemoteDevice();
    RemoteDevice(const RemoteDevice &) = delete;
    RemoteDevice &operator=(const RemoteDevice &) = delete;

    // Whether the device runs (or ran) behind its port; error() when not.
    bool isReady() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Waits (turning the event loop) until the device ended, at most `timeoutMs`; its exit status
    // (0: it acknowledged the end of its last transfer and kept the image), -1 when it did not
    // end. A device kept through its updates (--keep) ends only when it is stopped.
    int waitForEnd(int timeoutMs);
    // Waits until a transfer finished (the image is kept, whole, from then on), at most
    // `timeoutMs`; the image it received, empty when none finished.
    QByteArray waitForImage(int timeoutMs);
    // What it reported: the pseudo-terminal of each plug-in, how its transfers ended, its counts.
    QByteArray report() const;
    // How often its adapter was plugged in so far (the first time included).
    int plugIns() const;
    // Stops it (as Ctrl-C stops vostrel-devsim).
    void stop();

private:
    QString path(const QString &name) const;

    QString m_folder;
    int m_number = 0;
    QString m_error;
    bool m_ended = false;
};

} // namespace vostrel
