/*
 * Turns reported events and the caller's times into progress texts, reading no clock itself. The
 * download and the transfer each live in an optional: starting fills it, ending empties it, and
 * meanwhile reports without a start are ignored and their texts stay empty. New bytes,
 * acknowledgements and repeated sends move a time stamp, and the texts measure from that stamp to
 * the given time, so all times must come from one clock.
 */
#include "app/signoflife.h"

#include <algorithm>

namespace {
qint64 wholeSeconds(std::chrono::nanoseconds duration)
{
    // Rounds down: 1.9 s is told as 1.
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}
} // namespace

void SignOfLife::downloadStarted(Time now)
{
    m_download = Download{now};
}

void SignOfLife::downloadProgress(qint64 received, qint64 total, Time now)
{
    if (!m_download)
        return;
    // A progress report without new bytes (the headers) is no sign of the server's life.
    if (received != m_download->received)
        m_download->lastByteAt = now;
    m_download->received = received;
    m_download->total = total;
}

std::chrono::milliseconds SignOfLife::downloadIdle(Time now) const
{
    if (!m_download)
        return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - m_download->lastByteAt);
}

QString SignOfLife::downloadText(Time now) const
{
    if (!m_download)
        return {};
    const qint64 idle = wholeSeconds(now - m_download->lastByteAt);
    if (m_download->total < 0)
        return QString::fromLatin1(DownloadText).arg(idle).arg(m_download->received);
    return QString::fromLatin1(DownloadOfText)
        .arg(idle)
        .arg(m_download->received)
        .arg(m_download->total);
}

QString SignOfLife::wakeUpText(int sent, int most)
{
    return QString::fromLatin1(WakeUpText).arg(sent).arg(most).arg(std::max(0, most - sent));
}

void SignOfLife::transferStarted(int maxBlockTries, int maxEndTries, Time now)
{
    // Starts at block 1, try 1, with the silence counted from now.
    m_transfer = Transfer{now, maxBlockTries, maxEndTries, 1, 1, maxBlockTries};
}

void SignOfLife::blocksAcknowledged(int done, int total, Time now)
{
    if (!m_transfer)
        return;
    m_transfer->lastAnswerAt = now;
    // Blocks count from 1: 3 of 10 done makes block 4 the current one, 10 of 10 makes it 0, which
    // switches to the tries allowed for the end.
    m_transfer->block = done < total ? done + 1 : 0;
    m_transfer->attempt = 1;
    m_transfer->maxTries =
        m_transfer->block == 0 ? m_transfer->maxEndTries : m_transfer->maxBlockTries;
}

void SignOfLife::blockSentAgain(int block, int attempt, int maxTries, Time now)
{
    if (!m_transfer)
        return;
    // The silence starts again with the new send.
    m_transfer->lastAnswerAt = now;
    m_transfer->block = block;
    m_transfer->attempt = attempt;
    m_transfer->maxTries = maxTries;
}

QString SignOfLife::silenceText(Time now) const
{
    if (!m_transfer || now - m_transfer->lastAnswerAt < SilentAfter)
        return {};
    const qint64 silent = wholeSeconds(now - m_transfer->lastAnswerAt);
    // The current send is already used up: try 2 of 5 leaves 3. The clamp keeps a try beyond the
    // limit from showing a negative number.
    const int left = std::max(0, m_transfer->maxTries - m_transfer->attempt);
    if (m_transfer->block == 0)
        return QString::fromLatin1(SilenceEndText).arg(silent).arg(left);
    return QString::fromLatin1(SilenceText).arg(silent).arg(left).arg(m_transfer->block);
}
