#include "firmware/linereader.h"

#include <QIODevice>

#include <algorithm>
#include <stdexcept>

namespace vostrel {

namespace {
constexpr qsizetype ChunkBytes = 64 * 1024;
}

LineReader::LineReader(QIODevice &device, qsizetype maxLineBytes)
    : m_device(device), m_maxLineBytes(maxLineBytes)
{}

bool LineReader::fillBuffer()
{
    if (m_pos < m_buffer.size())
        return true;
    if (m_eof)
        return false;
    // No larger than what is left of a file or buffer: a firmware file is mostly far below a chunk,
    // and a chunk per load (also to find the end) would cost more than the load.
    const qint64 left = m_device.bytesAvailable();
    if (left <= 0 && m_device.isReadable() && !m_device.isSequential()) {
        m_eof = true;
        return false;
    }
    const qint64 want = left > 0 ? std::min<qint64>(ChunkBytes, left) : ChunkBytes;
    m_buffer.resize(want);
    const qint64 n = m_device.read(m_buffer.data(), want);
    if (n < 0)
        throw std::runtime_error(m_device.errorString().toStdString());
    m_buffer.resize(n);
    m_pos = 0;
    if (n == 0) {
        m_eof = true;
        return false;
    }
    return true;
}

bool LineReader::atEnd()
{
    return !fillBuffer();
}

bool LineReader::readLine(QByteArray &line)
{
    line.clear();
    m_truncated = false;
    if (!fillBuffer())
        return false;
    for (;;) {
        const char *begin = m_buffer.constData() + m_pos;
        const char *end = m_buffer.constData() + m_buffer.size();
        const char *stop = std::find_if(begin, end, [](char c) { return c == '\n' || c == '\r'; });
        const qsizetype room = m_maxLineBytes - line.size();
        const qsizetype count = stop - begin;
        if (count > room)
            m_truncated = true;
        line.append(begin, std::min(count, room));
        m_pos += count;
        if (stop != end) {
            const char terminator = *stop;
            ++m_pos;
            if (terminator == '\r' && fillBuffer() && m_buffer.at(m_pos) == '\n')
                ++m_pos;
            return true;
        }
        if (!fillBuffer())
            return true;
    }
}

} // namespace vostrel
