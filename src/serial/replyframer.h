// ReplyFramer: cuts received bytes into replies at a terminator ("%" after each reply of the
// device's application), keeping what follows a reply, and an unterminated one, for later. The
// one place where replies are cut: the serial port's ReadData under EndString and the device
// session both use it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vostrel {

class ReplyFramer
{
public:
    static constexpr qsizetype Unbounded = -1;

    // `maxReply`: a longer reply keeps only its first maxReply bytes (and an unterminated one
    // holds no more meanwhile); Unbounded keeps every byte.
    explicit ReplyFramer(QByteArray terminator = {}, qsizetype maxReply = Unbounded);

    const QByteArray &terminator() const { return m_terminator; }
    // Bytes that wait are cut under the new terminator from then on. An empty terminator cuts
    // nothing: the bytes wait for takeAll().
    void setTerminator(const QByteArray &terminator);

    void append(QByteArrayView bytes);
    // The next reply, without its terminator; none while no terminator has arrived.
    std::optional<QByteArray> next();
    // Whether next() gives a reply now.
    bool hasReply() const { return terminatorAt() >= 0; }
    // Everything that waits, and nothing waits any more.
    QByteArray takeAll();
    bool isEmpty() const { return m_buffer.isEmpty(); }
    void clear();

private:
    // Where the first terminator starts in the buffer; -1 when there is none.
    qsizetype terminatorAt() const;

    QByteArray m_terminator;
    qsizetype m_maxReply;
    QByteArray m_buffer;
    // The buffer's first bytes, where no terminator starts.
    qsizetype m_searched = 0;
};

} // namespace vostrel
