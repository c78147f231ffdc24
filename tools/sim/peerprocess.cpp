#include "peerprocess.h"

#include <QStandardPaths>

#include <QElapsedTimer>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vostrel {

QString PeerProcess::find(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

PeerProcess::PeerProcess(const QString &program, const QStringList &arguments, int stdinFd,
                         int stdoutFd, const QString &workDir, const QString &stderrPath)
{
    std::vector<QByteArray> args{program.toLocal8Bit()};
    args.reserve(size_t(arguments.size()) + 1);
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const QByteArray dir = workDir.toLocal8Bit();
    const QByteArray err =
        stderrPath.isEmpty() ? QByteArray("/dev/null") : stderrPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program.toStdString());
}

PeerProcess::~PeerProcess()
{
    if (m_pid > 0 && waitForExit(0) == -1 && m_status == -1) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

int PeerProcess::waitForExit(int timeoutMs)
{
    if (m_status != -1)
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (clock.elapsed() >= timeoutMs)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace vostrel
