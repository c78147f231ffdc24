/*
 * Plays the device's side of a firmware update as a state machine driven by feed(): received bytes
 * pile up in m_rx, the handler for the current mode takes what it can use, and the answers go back
 * to the caller as data. A restart command leads from application to bootloader, enough wake-ups
 * lead to receiving, and there takeBlock() judges whole blocks until the transfer ends. Nothing
 * here waits or sends; delays, hang-ups and the timing of repeated start requests are left to the
 * caller.
 */
#include "simulateddevice.h"

#include "protocol/crc16.h"
#include "protocol/wire.h"

namespace vostrel {

namespace {
constexpr int KeepTail = 8; // enough to hold a command split across reads
const QByteArray CancelBytes(2, wire::CAN);
} // namespace

SimulatedDevice::SimulatedDevice(const DeviceSimOptions &options) : m_options(options)
{
    if (m_options.startInBootloader)
        m_stats.mode = Mode::Bootloader;
}

QList<SimulatedDevice::Answer> SimulatedDevice::feed(QByteArrayView bytes)
{
    QList<Answer> out;
    m_rx.append(bytes.data(), bytes.size());
    switch (m_stats.mode) {
    case Mode::Application:
        feedApplication(out);
        break;
    case Mode::Bootloader:
        feedBootloader(out);
        break;
    case Mode::Receiving:
        feedReceiving(out);
        break;
    case Mode::Finished:
    case Mode::Failed:
    case Mode::HungUp:
        m_rx.clear();
        break;
    }
    return out;
}

void SimulatedDevice::dropPartialBlock()
{
    // In the other modes m_rx may hold the first half of a command, which has to stay.
    if (m_stats.mode == Mode::Receiving)
        m_rx.clear();
}

bool SimulatedDevice::awaitsFirstBlock() const
{
    return m_options.repeatStartMs > 0 && m_stats.mode == Mode::Receiving && !m_blockArrived;
}

QList<SimulatedDevice::Answer> SimulatedDevice::repeatStartRequest()
{
    if (!awaitsFirstBlock())
        return {};
    ++m_stats.repeatedStarts;
    return {{QByteArray(1, wire::StartRequest)}};
}

void SimulatedDevice::feedApplication(QList<Answer> &out)
{
    static const QByteArray probe(wire::Probe);
    static const QByteArray restart = QByteArray(wire::RestartCommand) + wire::RestartConfirm;
    for (;;) {
        const qsizetype p = m_rx.indexOf(probe);
        const qsizetype r = m_rx.indexOf(restart);
        // The command that comes first in the buffer wins. Bytes behind a restart stay in m_rx, so
        // feedBootloader() finds wake-ups that came in the same read.
        if (p >= 0 && (r < 0 || p < r)) {
            ++m_stats.probes;
            out.append({QByteArray(wire::ProbeReply) + wire::ReplyTerminator});
            m_rx.remove(0, p + probe.size());
        } else if (r >= 0) {
            m_rx.remove(0, r + restart.size());
            m_stats.mode = Mode::Bootloader;
            feedBootloader(out);
            return;
        } else {
            break;
        }
    }
    if (m_rx.size() > KeepTail)
        m_rx.remove(0, m_rx.size() - KeepTail);
}

void SimulatedDevice::feedBootloader(QList<Answer> &out)
{
    static const QByteArray wakeUp(wire::WakeUp);
    for (;;) {
        const qsizetype w = m_rx.indexOf(wakeUp);
        if (w < 0)
            break;
        m_rx.remove(0, w + wakeUp.size());
        ++m_stats.wakeups;
        // The count runs on across reads: with a threshold of 3, two wake-ups pass in silence and
        // the third brings the start request.
        if (m_options.startAfterWakeups != DeviceSimOptions::Never &&
            m_stats.wakeups >= m_options.startAfterWakeups) {
            out.append({QByteArray(1, wire::StartRequest)});
            m_stats.mode = Mode::Receiving;
            // Further wake-ups from the same read would otherwise be counted as noise between
            // blocks.
            m_rx.clear();
            return;
        }
    }
    if (m_rx.size() > KeepTail)
        m_rx.remove(0, m_rx.size() - KeepTail);
}

void SimulatedDevice::feedReceiving(QList<Answer> &out)
{
    while (!m_rx.isEmpty() && m_stats.mode == Mode::Receiving) {
        const char first = m_rx.at(0);
        if (first == wire::EOT) {
            m_rx.remove(0, 1);
            if (m_naksOfEot < m_options.nakEotCount) {
                ++m_naksOfEot;
                ++m_stats.naks;
                out.append({QByteArray(1, wire::NAK)});
                continue;
            }
            out.append({QByteArray(1, wire::ACK)});
            m_stats.mode = Mode::Finished;
            return;
        }
        if (first == wire::CAN) {
            // The updater gives up with two CAN in a row; one alone waits for the next byte.
            if (m_rx.size() < 2)
                return;
            if (m_rx.at(1) == wire::CAN) {
                m_stats.cancelledByUpdater = true;
                m_stats.mode = Mode::Failed;
                m_rx.clear();
                return;
            }
        }
        if (first != wire::SOH) {
            // A wake-up that crossed the start request, or noise: not part of any block.
            ++m_stats.noise;
            // One byte at a time, since the next may begin a block. A single CAN followed by
            // something else ends up here too.
            m_rx.remove(0, 1);
            continue;
        }
        if (m_rx.size() < wire::BlockSize)
            return;
        const QByteArray block = m_rx.left(wire::BlockSize);
        m_rx.remove(0, wire::BlockSize);
        takeBlock(block, out);
    }
}

// The order of the checks matters: damaged blocks, repeats and wrong numbers are dealt with first,
// so the faults below strike just intact blocks that are next in sequence.
void SimulatedDevice::takeBlock(const QByteArray &block, QList<Answer> &out)
{
    m_blockArrived = true;
    const quint8 number = quint8(block.at(1));
    const quint8 complement = quint8(block.at(2));
    const char *data = block.constData() + 3;
    const quint16 crc = Crc16(data, wire::BlockDataSize, wire::CrcPolynomial, wire::CrcInitial);
    const quint16 sent = quint16(quint8(block.at(131)) << 8 | quint8(block.at(132)));
    // The cast cuts the promoted int back to a byte: number 1 needs complement 254, while a bare
    // ~1 would be -2 and never match.
    if (quint8(~number) != complement || crc != sent) {
        ++m_stats.naks;
        out.append({QByteArray(1, wire::NAK)});
        return;
    }
    // A repeat means our ACK did not get through, so it is acknowledged again but not stored.
    // Without the first condition, a number 0 at the very start would pass for a repeat.
    if (m_expected > 1 && number == quint8(m_expected - 1)) {
        ++m_stats.duplicates;
        out.append({QByteArray(1, wire::ACK)});
        return;
    }
    if (number != quint8(m_expected)) {
        // Out of sequence: a block got lost, the image cannot be completed.
        out.append({CancelBytes});
        m_stats.mode = Mode::Failed;
        return;
    }
    // The full count, not the byte on the wire: block 300 arrives as number 44, but the fault
    // options name it 300.
    const qint32 n = m_expected;
    if (n == m_options.cancelAtBlock) {
        out.append({CancelBytes});
        m_stats.mode = Mode::Failed;
        return;
    }
    if (n == m_options.hangUpAtBlock) {
        out.append({{}, 0, true});
        m_stats.mode = Mode::HungUp;
        return;
    }
    if (m_options.silentFromBlock > 0 && n >= m_options.silentFromBlock)
        return;
    // m_expected stays put, so the resent block comes back here: with nakCount 2 the third good
    // copy is accepted.
    if (n == m_options.nakBlock && m_naksOfBlock < m_options.nakCount) {
        ++m_naksOfBlock;
        ++m_stats.naks;
        out.append({QByteArray(1, wire::NAK)});
        return;
    }
    m_stats.image.append(data, wire::BlockDataSize);
    ++m_stats.blocks;
    ++m_expected;
    // The block is already stored and m_expected moved on, so the resend is answered as a
    // duplicate.
    if (n == m_options.loseAckBlock && !m_ackLost) {
        m_ackLost = true;
        return;
    }
    Answer answer{QByteArray(1, wire::ACK)};
    if (n == m_options.garbageAtBlock)
        answer.bytes.prepend(m_options.garbage);
    if (n == m_options.delayBlock)
        answer.delayMs = m_options.delayMs;
    out.append(answer);
}

} // namespace vostrel
