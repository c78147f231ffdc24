/*
 * Carries signals into Qt through a pipe: onSignal() writes one byte, and a socket notifier reads
 * it on the event loop and emits received(). Until deliverToEventLoop() sets toEventLoop, the
 * handler writes the prepared texts and exits instead. A signal handler gets no object passed to
 * it, so both sides share file-level state, which the constructor fills before it installs the
 * handlers.
 */
#include "flash/terminationsignals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace vostrel {

namespace {
// A hang-up (the terminal closed, an SSH session dropped) is a request to stop as SIGTERM is.
constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
int selfPipe[2] = {-1, -1};

// What the handler needs, kept where it may read it: no allocation inside a signal handler.
constexpr std::size_t EarlyMessageCapacity = 256;
char earlyMessage[EarlyMessageCapacity];
std::size_t earlyMessageSize = 0;
char earlyOutput[EarlyMessageCapacity];
std::atomic<std::size_t> earlyOutputSize{0};
int earlyExitCode = 1;
std::atomic<bool> toEventLoop{false};

void onSignal(int number)
{
    if (!toEventLoop.load()) {
        [[maybe_unused]] const ssize_t out = ::write(STDOUT_FILENO, earlyOutput, earlyOutputSize);
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, earlyMessage, earlyMessageSize);
        ::_exit(earlyExitCode);
    }
    // The interrupted code may be about to look at errno, which write() can change.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(selfPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

struct TerminationSignals::Handler
{
    std::unique_ptr<QSocketNotifier> notifier;
};

TerminationSignals::TerminationSignals(const QByteArray &message, int exitCode, QObject *parent)
    : QObject(parent), m_handler(std::make_unique<Handler>())
{
    earlyMessageSize = std::min(std::size_t(message.size()), EarlyMessageCapacity);
    std::copy_n(message.constData(), earlyMessageSize, earlyMessage);
    earlyExitCode = exitCode;
    toEventLoop = false;
    // Made before the handlers are installed, so they find a pipe to write to. Non-blocking, so a
    // full pipe cannot hang the handler.
    if (::pipe2(selfPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : HandledSignals)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // The handlers go first, so none writes to a closed pipe; then the notifier, while its
    // descriptor is still open.
    for (const int number : HandledSignals)
        std::signal(number, SIG_DFL);
    m_handler.reset();
    ::close(selfPipe[0]);
    ::close(selfPipe[1]);
    selfPipe[0] = selfPipe[1] = -1;
}

void TerminationSignals::setEarlyOutput(const QByteArray &line)
{
    // The size last: a signal in between writes nothing rather than half a line.
    earlyOutputSize = 0;
    const std::size_t size = std::min(std::size_t(line.size()), EarlyMessageCapacity);
    std::copy_n(line.constData(), size, earlyOutput);
    earlyOutputSize = size;
}

void TerminationSignals::deliverToEventLoop()
{
    if (!m_handler->notifier) {
        m_handler->notifier = std::make_unique<QSocketNotifier>(selfPipe[0], QSocketNotifier::Read);
        connect(m_handler->notifier.get(), &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            // Two quick signals may come in one read and still give two received(). A failed read
            // returns -1 and emits nothing.
            const ssize_t n = ::read(selfPipe[0], bytes, sizeof bytes);
            for (ssize_t i = 0; i < n; ++i)
                emit received(int(bytes[i]));
        });
    }
    // Set last: until the notifier exists, a signal still ends the program rather than waiting
    // unread in the pipe.
    toEventLoop = true;
}

} // namespace vostrel
