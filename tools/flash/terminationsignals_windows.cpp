#include "flash/terminationsignals.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vostrel {

namespace {
// Windows ends the process once the handler of a closing console returns, and at the latest 5 s
// after the event: the handler waits, a little less than that, for the updates to be stopped (the
// ports closed, CAN CAN on the line) and the watcher to go.
constexpr auto CloseGraceTime = std::chrono::milliseconds(4500);

// Windows calls the handler on a thread of its own; the watcher lives on the event loop's thread.
std::mutex watcherMutex;
std::condition_variable watcherGone;
TerminationSignals *watcher = nullptr;
QByteArray earlyMessage;
QByteArray earlyOutput;
UINT earlyExitCode = 1;
std::atomic<bool> toEventLoop{false};

BOOL WINAPI onConsoleControl(DWORD event)
{
    std::unique_lock lock(watcherMutex);
    if (!watcher)
        return FALSE;
    if (!toEventLoop.load()) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), earlyOutput.constData(),
                  DWORD(earlyOutput.size()), &written, nullptr);
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), earlyMessage.constData(),
                  DWORD(earlyMessage.size()), &written, nullptr);
        ExitProcess(earlyExitCode);
    }
    // Queued to the watcher's thread: emitted there, from its event loop.
    QMetaObject::invokeMethod(
        watcher, [target = watcher, event] { emit target->received(int(event)); },
        Qt::QueuedConnection);
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TRUE;
    default:
        // The console is closing (or the user logs off, or the system shuts down).
        watcherGone.wait_for(lock, CloseGraceTime, [] { return watcher == nullptr; });
        return TRUE;
    }
}
} // namespace

struct TerminationSignals::Handler
{
};

TerminationSignals::TerminationSignals(const QByteArray &message, int exitCode, QObject *parent)
    : QObject(parent)
{
    {
        std::lock_guard lock(watcherMutex);
        watcher = this;
        earlyMessage = message;
        earlyExitCode = UINT(exitCode);
        toEventLoop = false;
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

TerminationSignals::~TerminationSignals()
{
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    {
        std::lock_guard lock(watcherMutex);
        watcher = nullptr;
    }
    watcherGone.notify_all();
}

void TerminationSignals::setEarlyOutput(const QByteArray &line)
{
    std::lock_guard lock(watcherMutex);
    earlyOutput = line;
}

void TerminationSignals::deliverToEventLoop()
{
    toEventLoop = true;
}

} // namespace vostrel
