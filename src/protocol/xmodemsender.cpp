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
    m_naks = 0;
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

QByteArray XmodemSender::retry(bool nak)
{
    if (nak)
        ++m_naks;
    const int limit = m_sendingEot ? m_config.maxEotTries : m_config.maxBlockTries;
    if (m_tries >= limit) {
        if (m_sendingEot)
            return fail(Failure::EotNotAcknowledged);
        if (m_naks == 0)
            return fail(Failure::NoAnswer);
        return fail(m_naks == m_tries ? Failure::BlockRejected : Failure::BlockNotAccepted);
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
        if (byte == wire::ACK) {
            if (m_sendingEot) {
                m_state = State::Succeeded;
                return {};
            }
            ++m_acknowledged;
            ++m_packetIndex;
            m_tries = 0;
            m_naks = 0;
            m_sendingEot = m_packetIndex > m_blockCount;
            // Whatever else came in this read was sent before the bootloader saw the next
            // write, so it cannot answer it.
            return sendCurrent();
        }
        if (byte == wire::NAK)
            return retry(true);
        // Anything else, a "C" included, is no answer: keep waiting for one.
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
    case Failure::BlockNotAccepted:
        return QString::fromLatin1(BlockNotAcceptedText).arg(m_packetIndex).arg(m_tries);
    case Failure::EotNotAcknowledged:
        return QString::fromLatin1(EotNotAcknowledgedText);
    case Failure::Disconnected:
        return QString::fromLatin1(DisconnectedText);
    }
    return {};
}

} // namespace vostrel
