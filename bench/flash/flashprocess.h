// What the vostrel-flash benchmarks share: the demo firmware as a file, the program started with
// its output to /dev/null (the terminal is not what is measured), and the CPU time wait4 reports.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace vostrel {

// The demo image as a .plv under the build's passphrase, in a temporary folder.
class DemoFirmwareFile
{
public:
    DemoFirmwareFile();
    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.filePath(QStringLiteral("demo.plv")); }
    // The image the devices must hold afterwards.
    const QByteArray &image() const { return m_image; }

private:
    QTemporaryDir m_dir;
    QByteArray m_image;
    bool m_valid = false;
};

// Starts vostrel-flash with `arguments`; -1 when it cannot be started.
pid_t spawnFlash(const std::vector<QByteArray> &arguments);

// User + system time, in seconds.
double cpuSeconds(const rusage &usage);

} // namespace vostrel
