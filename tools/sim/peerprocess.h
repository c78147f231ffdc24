// Runs a serial peer program that speaks on its standard input and output (lrzsz rx, sx) with
// both on descriptors of our choice, e.g. a pty slave in and a pipe out.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace vostrel {

class PeerProcess
{
public:
    // Finds `name` on the PATH; empty when it is not installed.
    static QString find(const QString &name);

    // Starts `program` with stdin = stdinFd, stdout = stdoutFd and stderr to /dev/null (or to
    // stderrPath), in `workDir`. Throws std::runtime_error when it cannot start.
    PeerProcess(const QString &program, const QStringList &arguments, int stdinFd, int stdoutFd,
                const QString &workDir, const QString &stderrPath = QString());
    // Kills the program if it still runs.
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // Waits up to timeoutMs for the program to end; its exit code, or -1 (still running/killed).
    int waitForExit(int timeoutMs);

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace vostrel
