#include "xmodemsender.h"

#include "wire.h"
#include "xmodemblock.h"

#include <limits>

namespace vostrel {

XmodemSender::XmodemSender(const QByteArray &image) : XmodemSender(image, Config()) {}

XmodemSender::XmodemSender(const QByteArray &image, const Config &config)
    : m_image(image), m_config(config)
{
    const qint64 blocks = m_image.size() / wire::BlockDataSize;
    m_blockCount = qint32(qMin<qint64>(blocks, std::numeric_limits<qint32>::max()));
}

XmodemSender::XmodemSender(const char *image, qint64 size, const Config &config)
    : XmodemSender(QByteArray(image, size), config)
{}

QByteArray XmodemSender::start()
{
    if (m_state != State::Idle)
        return {};
    m_state = State::Running;
    m_packetIndex = 1;
    m_tries = 0;
    m_answered = false;
    m_sendingEot = m_blockCount == 0;
    return sendCurrent();
}

QByteArray XmodemSender::sendCurrent()
{
    ++m_tries;
    if (m_sendingEot)
        return QByteArray(1, wire::EOT);
    return XmodemBlock::build(m_image, m_packetIndex);
}

QByteArray XmodemSender::fail(Failure failure)
{
    m_state = State::Failed;
    m_failure = failure;
    return {};
}

QByteArray XmodemSender::retry(bool answered)
{
    m_answered = m_answered || answered;
    const int limit = m_sendingEot ? m_config.maxEotTries : m_config.maxBlockTries;
    if (m_tries >= limit) {
        if (m_sendingEot)
            return fail(Failure::EotNotAcknowledged);
        return fail(m_answered ? Failure::BlockRejected : Failure::NoAnswer);
    }
    return sendCurrent();
}

QByteArray XmodemSender::onBytes(QByteArrayView bytes)
{
    for (const char byte : bytes) {
        if (m_state != State::Running)
            return {};
        if (byte == wire::CAN) {
            // One CAN can be line noise; the bootloader cancels with two in a row.
            if (m_lastWasCan)
                return fail(Failure::Cancelled);
            m_lastWasCan = true;
            continue;
        }
        m_lastWasCan = false;
        const bool earlyStart = byte == wire::StartRequest && m_acknowledged == 0 && !m_sendingEot;
        if (byte == wire::ACK) {
            if (m_sendingEot) {
                m_state = State::Succeeded;
                return {};
            }
            ++m_acknowledged;
            ++m_packetIndex;
            m_tries = 0;
            m_answered = false;
            m_sendingEot = m_packetIndex > m_blockCount;
            // Whatever else came in this read was sent before the bootloader saw the next
            // write, so it cannot answer it.
            return sendCurrent();
        }
        if (byte == wire::NAK || earlyStart) {
            // A "C" before the first ACK means the bootloader still waits for block 1: it did
            // not take the block we sent. Later, "C" is a stale start request and ignored.
            return retry(true);
        }
        // Anything else is line noise: keep waiting for the answer.
    }
    return {};
}

QByteArray XmodemSender::onTimeout()
{
    if (m_state != State::Running)
        return {};
    m_lastWasCan = false;
    return retry(false);
}

void XmodemSender::onDisconnected()
{
    if (m_state == State::Running || m_state == State::Idle)
        fail(Failure::Disconnected);
}

QString XmodemSender::failureText() const
{
    switch (m_failure) {
    case Failure::None:
        return {};
    case Failure::NoAnswer:
        return QString::fromLatin1(NoAnswerText);
    case Failure::Cancelled:
        return QString::fromLatin1(CancelledText);
    case Failure::BlockRejected:
        return QString::fromLatin1(BlockRejectedText).arg(m_packetIndex).arg(m_tries);
    case Failure::EotNotAcknowledged:
        return QString::fromLatin1(EotNotAcknowledgedText);
    case Failure::Disconnected:
        return QString::fromLatin1(DisconnectedText);
    }
    return {};
}

} // namespace vostrel
