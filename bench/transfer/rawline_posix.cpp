/*
 * Hands RawLine's wake-up and transfer to an FdTransfer working on a descriptor that Handle opens
 * and closes.
 */
#include "rawline.h"

#include "protocol/wire.h"
#include "sim/fdtransfer.h"

#include <unistd.h>

namespace vostrel {

struct RawLine::Handle
{
    explicit Handle(const QString &port) : fd(FdTransfer::openPort(port)), line(fd) {}
    ~Handle() { ::close(fd); }
    // Declared before line, since members are initialised in declaration order and line is built
    // from it.
    int fd;
    FdTransfer line;
};

RawLine::RawLine(const QString &port) : m_handle(std::make_unique<Handle>(port)) {}

RawLine::~RawLine() = default;

bool RawLine::waitForStart(int intervalMs, int maxWakeups)
{
    return m_handle->line.waitForStart(wire::WakeUp, intervalMs, maxWakeups);
}

void RawLine::run(XmodemSender &sender)
{
    m_handle->line.run(sender);
}

} // namespace vostrel
