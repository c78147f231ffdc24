#include "serial/replyframer.h"

#include <algorithm>
#include <utility>

namespace vostrel {

ReplyFramer::ReplyFramer(QByteArray terminator, qsizetype maxReply)
    : m_terminator(std::move(terminator)), m_maxReply(maxReply)
{}

void ReplyFramer::setTerminator(const QByteArray &terminator)
{
    if (terminator == m_terminator)
        return;
    m_terminator = terminator;
    m_searched = 0;
}

void ReplyFramer::append(QByteArrayView bytes)
{
    m_buffer.append(bytes);
}

qsizetype ReplyFramer::terminatorAt() const
{
    return m_terminator.isEmpty() ? -1 : m_buffer.indexOf(m_terminator, m_searched);
}

std::optional<QByteArray> ReplyFramer::next()
{
    const qsizetype at = terminatorAt();
    if (at >= 0) {
        QByteArray reply = m_buffer.left(m_maxReply == Unbounded ? at : std::min(at, m_maxReply));
        m_buffer.remove(0, at + m_terminator.size());
        m_searched = 0;
        return reply;
    }
    if (m_terminator.isEmpty())
        return std::nullopt;
    // Only the last bytes can begin a terminator that the next bytes complete.
    const qsizetype tail = m_terminator.size() - 1;
    m_searched = std::max<qsizetype>(m_searched, m_buffer.size() - tail);
    if (m_maxReply != Unbounded && m_buffer.size() > m_maxReply + tail) {
        // What a long reply has beyond its first bytes is dropped as it comes. A terminator can
        // only begin in the kept tail: the dropped bytes stood between it and the kept start.
        m_buffer = m_buffer.left(m_maxReply) + m_buffer.right(tail);
        m_searched = m_maxReply;
    }
    return std::nullopt;
}

QByteArray ReplyFramer::takeAll()
{
    m_searched = 0;
    return std::exchange(m_buffer, {});
}

void ReplyFramer::clear()
{
    m_buffer.clear();
    m_searched = 0;
}

} // namespace vostrel
