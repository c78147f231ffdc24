#include "flash/standardoutput.h"

#include <csignal>
#include <cstdio>

namespace vostrel {

StandardOutput::StandardOutput(QObject *parent) : QIODevice(parent), m_out(m_stdout)
{
#ifdef SIGPIPE
    // A pipe whose reader ended makes the write fail, not the program end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Nothing held back by the C library either.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    m_stdout.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

StandardOutput::StandardOutput(QIODevice &out, QObject *parent) : QIODevice(parent), m_out(out)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

StandardOutput::~StandardOutput() = default;

qint64 StandardOutput::readData(char *, qint64)
{
    return -1;
}

qint64 StandardOutput::writeData(const char *data, qint64 size)
{
    if (m_gone)
        return size;
    if (m_out.write(data, size) != size) {
        m_gone = true;
        emit gone(m_out.errorString());
    }
    // Taken, as far as the report is concerned: it goes on.
    return size;
}

} // namespace vostrel
