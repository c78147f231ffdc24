#include "xmodemsender.h"

#include "wire.h"
#include "xmodemblock.h"

#include <algorithm>
#include <limits>

namespace vostrel {

namespace {
bool only(QByteArrayView bytes, char byte)
{
    return !bytes.isEmpty() &&
           std::all_of(bytes.begin(), bytes.end(), [byte](char c) { return c == byte; });
}

bool holdsAnswer(QByteArrayView bytes)
{
    return bytes.contains(wire::ACK) || bytes.contains(wire::NAK) || bytes.contains(wire::CAN);
}
} // namespace

std::chrono::nanoseconds XmodemSender::wireTime(qsizetype bytes)
{
    constexpr qint64 NanosecondsPerSecond = 1'000'000'000;
    return std::chrono::nanoseconds(qint64(bytes) * wire::BitsPerCharacter * NanosecondsPerSecond /
                                    wire::LineBaud);
}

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

QByteArray XmodemSender::start(Time now)
{
    if (m_state != State::Idle)
        return {};
    m_state = State::Running;
    m_packetIndex = 1;
    m_tries = 0;
    m_naks = 0;
    m_lineFaults = 0;
    m_sendingEot = m_blockCount == 0;
    return sendCurrent(now);
}

QByteArray XmodemSender::sendCurrent(Time now)
{
    ++m_tries;
    const QByteArray bytes =
        m_sendingEot ? QByteArray(1, wire::EOT) : XmodemBlock::build(m_image, m_packetIndex);
    m_answersFrom = now + m_config.minimumAnswerTime.value_or(wireTime(bytes.size()));
    m_disturbed = false;
    m_lastByteAt.reset();
    m_lastWasCan = false;
    return bytes;
}

QByteArray XmodemSender::fail(Failure failure)
{
    m_state = State::Failed;
    m_failure = failure;
    return {};
}

QByteArray XmodemSender::retry(RetryCause cause, Time now)
{
    if (cause == RetryCause::Rejected)
        ++m_naks;
    else if (cause == RetryCause::LineNoise)
        ++m_lineFaults;
    const int limit = m_sendingEot ? m_config.maxEotTries : m_config.maxBlockTries;
    if (m_tries >= limit) {
        if (m_sendingEot)
            return fail(Failure::EotNotAcknowledged);
        if (m_naks == m_tries)
            return fail(Failure::BlockRejected);
        if (m_lineFaults == m_tries)
            return fail(Failure::LineNoise);
        return fail(m_naks == 0 && m_lineFaults == 0 ? Failure::NoAnswer
                                                     : Failure::BlockNotAccepted);
    }
    m_retryCause = cause;
    return sendCurrent(now);
}

QByteArray XmodemSender::onBytes(QByteArrayView bytes, Time now)
{
    if (m_state != State::Running || bytes.isEmpty())
        return {};
    // The bootloader cancels with two CAN in a row; one alone can be line noise. A cancel ends
    // the transfer whenever it comes: it can only make it fail.
    if (only(bytes, wire::CAN)) {
        if (bytes.size() >= 2 || m_lastWasCan)
            return fail(Failure::Cancelled);
        m_lastWasCan = true;
        m_disturbed = true;
        return {};
    }
    m_lastWasCan = false;
    // A bootloader repeating its start request until block 1 reaches it.
    if (m_acknowledged == 0 && !m_sendingEot && only(bytes, wire::StartRequest)) {
        m_lastByteAt = now;
        return {};
    }
    const bool early = now < m_answersFrom;
    const bool burstAlone = !m_lastByteAt || now - *m_lastByteAt >= BurstQuiet;
    m_lastByteAt = now;
    if (!early && !m_disturbed && burstAlone && bytes.size() == 1) {
        if (bytes.front() == wire::ACK) {
            if (m_sendingEot) {
                m_state = State::Succeeded;
                return {};
            }
            ++m_acknowledged;
            ++m_packetIndex;
            m_tries = 0;
            m_naks = 0;
            m_lineFaults = 0;
            m_retryCause = RetryCause::None;
            m_sendingEot = m_packetIndex > m_blockCount;
            return sendCurrent(now);
        }
        if (bytes.front() == wire::NAK)
            return retry(RetryCause::Rejected, now);
    }
    // An answer among other bytes, or after them: the device's answer was garbled on the line,
    // or there is no bootloader. The send has reached the device by now, so the same block goes
    // again at once and the device's answer to it comes alone.
    if (!early && holdsAnswer(bytes))
        return retry(RetryCause::LineNoise, now);
    // Noise, or an answer to an earlier send still on its way: it answers nothing, and what
    // comes after it in this send's time is no answer alone.
    m_disturbed = true;
    return {};
}

QByteArray XmodemSender::onTimeout(Time now)
{
    if (m_state != State::Running)
        return {};
    return retry(RetryCause::NoAnswer, now);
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
        return QString::fromLatin1(NoAnswerText).arg(m_packetIndex).arg(m_tries);
    case Failure::Cancelled:
        return QString::fromLatin1(CancelledText);
    case Failure::BlockRejected:
        return QString::fromLatin1(BlockRejectedText).arg(m_packetIndex).arg(m_tries);
    case Failure::BlockNotAccepted:
        return QString::fromLatin1(BlockNotAcceptedText).arg(m_packetIndex).arg(m_tries);
    case Failure::LineNoise:
        return QString::fromLatin1(LineNoiseText).arg(m_packetIndex).arg(m_tries);
    case Failure::EotNotAcknowledged:
        return QString::fromLatin1(EotNotAcknowledgedText);
    case Failure::Disconnected:
        return QString::fromLatin1(DisconnectedText);
    }
    return {};
}

} // namespace vostrel
