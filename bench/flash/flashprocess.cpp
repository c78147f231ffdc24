/*
 * Writes the encoded demo firmware to a temporary file, keeping its decoded image for comparison
 * with the devices, then starts the flash program without waiting; the caller reaps the pid with
 * wait4 and passes the rusage to cpuSeconds.
 */
#include "flashprocess.h"

#include "buildsettings.h"
#include "sim/demofirmware.h"

#include <QFile>

#include <fcntl.h>
#include <spawn.h>

extern char **environ;

namespace vostrel {

DemoFirmwareFile::DemoFirmwareFile()
{
    const QByteArray passphrase(build::FirmwarePassphrase);
    const QByteArray plv =
        DemoFirmware::encodePlv(DemoFirmware::makeHex(DemoFirmware::DemoImageBytes), passphrase);
    m_image = DemoFirmware::loadPlv(plv, passphrase);
    QFile file(path());
    m_valid = file.open(QIODevice::WriteOnly) && file.write(plv) == plv.size();
}

pid_t spawnFlash(const std::vector<QByteArray> &arguments)
{
    std::vector<QByteArray> all{VOSTREL_FLASH_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // argv points into the arrays in all, so all must stay unchanged until posix_spawn has
    // returned.
    for (QByteArray &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave pid unspecified, so -1 is set again.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double cpuSeconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace vostrel
