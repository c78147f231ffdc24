#include "simulateddevice.h"

#include "protocol/crc16.h"
#include "protocol/wire.h"

#include <algorithm>

namespace vostrel {

namespace {
constexpr int KeepTail = 8; // enough to hold a command split across reads
const QByteArray CancelBytes(2, wire::CAN);
// Timeouts in a row after which the bootloader gives a transfer up.
constexpr int SilencesToGiveUp = 2;

// A peer of random bytes says 1 to 16 of them at a time, 0 to 30 ms apart: now and then one
// alone, a "C" or an ACK among them.
constexpr int MaxNoiseBurst = 16;
constexpr qint64 MaxNoiseGapUs = 30'000;
// A flood of ACKs: 1 to 3 at a time, every 0.2 to 2 ms.
constexpr int MaxFloodBurst = 3;
constexpr qint64 MinFloodGapUs = 200;
constexpr qint64 MaxFloodGapUs = 2'000;

bool randomNoise(DeviceSimOptions::Noise noise)
{
    return noise == DeviceSimOptions::Noise::Random ||
           noise == DeviceSimOptions::Noise::RandomWithoutNakCan;
}
} // namespace

SimulatedDevice::SimulatedDevice(const DeviceSimOptions &options)
    : m_options(options), m_random(options.noiseSeed)
{
    if (m_options.startInBootloader) {
        m_stats.mode = Mode::Bootloader;
        m_stats.applicationPresent = false;
    }
}

QList<SimulatedDevice::Answer> SimulatedDevice::feed(QByteArrayView bytes)
{
    QList<Answer> out;
    // A peer of random bytes hears nothing: it only talks.
    if (randomNoise(m_options.noise))
        return out;
    m_rx.append(bytes.data(), bytes.size());
    switch (m_stats.mode) {
    case Mode::Application:
        feedApplication(out);
        break;
    case Mode::Bootloader:
        feedBootloader(out);
        break;
    case Mode::Receiving:
        if (m_options.noise == DeviceSimOptions::Noise::None)
            feedReceiving(out);
        else
            feedHostile(out);
        break;
    case Mode::Unplugged:
        m_rx.clear();
        break;
    }
    return out;
}

bool SimulatedDevice::silentNow() const
{
    return m_options.silentFromBlock > 0 && m_expected >= m_options.silentFromBlock;
}

bool SimulatedDevice::watchesSilence() const
{
    return m_options.silenceTimeoutMs > 0 && m_stats.mode == Mode::Receiving &&
           m_options.noise == DeviceSimOptions::Noise::None;
}

QList<SimulatedDevice::Answer> SimulatedDevice::silenceElapsed()
{
    if (!watchesSilence())
        return {};
    ++m_stats.silences;
    if (++m_silencesInRow >= SilencesToGiveUp) {
        endTransfer(Ending::TimedOut);
        return {};
    }
    // A block cut short is not coming any more.
    m_rx.clear();
    if (silentNow())
        return {};
    if (!m_blockArrived)
        return {{QByteArray(1, wire::StartRequest)}};
    ++m_stats.naks;
    return {{QByteArray(1, wire::NAK)}};
}

bool SimulatedDevice::chatters() const
{
    if (m_stats.mode == Mode::Unplugged)
        return false;
    // The flood begins with the first block, once the transfer is under way.
    return randomNoise(m_options.noise) || (m_options.noise == DeviceSimOptions::Noise::AckFlood &&
                                            m_stats.mode == Mode::Receiving && m_blockArrived);
}

qint64 SimulatedDevice::nextChatterUs()
{
    if (m_options.noise == DeviceSimOptions::Noise::AckFlood)
        return m_random.bounded(MinFloodGapUs, MaxFloodGapUs + 1);
    return m_random.bounded(MaxNoiseGapUs + 1);
}

QList<SimulatedDevice::Answer> SimulatedDevice::chatter()
{
    if (!chatters())
        return {};
    if (m_options.noise == DeviceSimOptions::Noise::AckFlood)
        return {{QByteArray(m_random.bounded(1, MaxFloodBurst + 1), wire::ACK)}};
    QByteArray bytes(m_random.bounded(1, MaxNoiseBurst + 1), 0);
    for (char &byte : bytes) {
        do
            byte = char(m_random.bounded(256));
        while (m_options.noise == DeviceSimOptions::Noise::RandomWithoutNakCan &&
               (byte == wire::NAK || byte == wire::CAN));
    }
    return {{bytes}};
}

void SimulatedDevice::feedHostile(QList<Answer> &out)
{
    // It answers what looks like the start of a block or the end at once and never looks at a
    // block itself; the flood answers on its own (chatter()).
    const bool early = m_options.noise == DeviceSimOptions::Noise::EarlyAck;
    while (!m_rx.isEmpty() && m_stats.mode == Mode::Receiving) {
        if (m_skip > 0) {
            const qsizetype n = std::min(m_skip, m_rx.size());
            m_rx.remove(0, n);
            m_skip -= n;
            continue;
        }
        const char first = m_rx.at(0);
        m_rx.remove(0, 1);
        if (first == wire::SOH) {
            m_blockArrived = true;
            m_skip = wire::BlockSize - 1;
            if (early)
                out.append({QByteArray(1, wire::ACK)});
        } else if (first == wire::EOT) {
            if (early)
                out.append({QByteArray(1, wire::ACK)});
        } else if (first == wire::CAN) {
            endTransfer(Ending::CancelledByUpdater);
        } else {
            ++m_stats.noise;
        }
    }
}

void SimulatedDevice::unplug()
{
    if (m_stats.mode == Mode::Receiving)
        endTransfer(Ending::HungUp);
    m_stats.mode = Mode::Unplugged;
    m_rx.clear();
}

void SimulatedDevice::plugIn()
{
    if (m_stats.mode != Mode::Unplugged)
        return;
    m_stats.mode = m_stats.applicationPresent ? Mode::Application : Mode::Bootloader;
    m_rx.clear();
}

void SimulatedDevice::endTransfer(Ending ending)
{
    m_stats.lastEnding = ending;
    ++m_stats.transfersEnded;
    if (ending == Ending::Finished) {
        ++m_stats.transfersFinished;
        m_stats.firmware = m_stats.image;
        m_stats.applicationPresent = true;
        m_stats.mode = Mode::Application;
    } else {
        if (ending == Ending::CancelledByUpdater)
            m_stats.cancelledByUpdater = true;
        m_stats.mode = Mode::Bootloader;
    }
    m_rx.clear();
}

void SimulatedDevice::dropPartialBlock()
{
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
        if (m_options.startAfterWakeups != DeviceSimOptions::Never &&
            m_stats.wakeups >= m_options.startAfterWakeups) {
            out.append({QByteArray(1, wire::StartRequest)});
            // A new transfer, from block 1.
            m_stats.mode = Mode::Receiving;
            ++m_stats.transfers;
            m_stats.image.clear();
            m_expected = 1;
            m_blockArrived = false;
            m_silencesInRow = 0;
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
            ++m_frames;
            m_silencesInRow = 0;
            if (m_naksOfEot < m_options.nakEotCount) {
                ++m_naksOfEot;
                ++m_stats.naks;
                out.append({QByteArray(1, wire::NAK)});
                continue;
            }
            out.append({QByteArray(1, wire::ACK)});
            endTransfer(Ending::Finished);
            return;
        }
        if (first == wire::CAN) {
            // The updater gives up with two CAN in a row; one alone waits for the next byte.
            if (m_rx.size() < 2)
                return;
            if (m_rx.at(1) == wire::CAN) {
                endTransfer(Ending::CancelledByUpdater);
                return;
            }
        }
        if (first != wire::SOH) {
            // A wake-up that crossed the start request, or noise: not part of any block.
            ++m_stats.noise;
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

void SimulatedDevice::takeBlock(const QByteArray &block, QList<Answer> &out)
{
    m_blockArrived = true;
    ++m_frames;
    m_silencesInRow = 0;
    const quint8 number = quint8(block.at(1));
    const quint8 complement = quint8(block.at(2));
    const char *data = block.constData() + 3;
    const quint16 crc = Crc16(data, wire::BlockDataSize, wire::CrcPolynomial, wire::CrcInitial);
    const quint16 sent = quint16(quint8(block.at(131)) << 8 | quint8(block.at(132)));
    if (quint8(~number) != complement || crc != sent) {
        ++m_stats.naks;
        out.append({QByteArray(1, wire::NAK)});
        return;
    }
    if (m_expected > 1 && number == quint8(m_expected - 1)) {
        ++m_stats.duplicates;
        out.append({QByteArray(1, wire::ACK)});
        return;
    }
    if (number != quint8(m_expected)) {
        // Out of sequence: a block got lost, the image cannot be completed.
        out.append({CancelBytes});
        endTransfer(Ending::CancelledByDevice);
        return;
    }
    const qint32 n = m_expected;
    if (n == m_options.cancelAtBlock && !m_cancelShown) {
        m_cancelShown = true;
        out.append({CancelBytes});
        endTransfer(Ending::CancelledByDevice);
        return;
    }
    if (n == m_options.hangUpAtBlock && !m_hangUpShown) {
        m_hangUpShown = true;
        out.append({{}, 0, true});
        unplug();
        return;
    }
    if (silentNow())
        return;
    if (n == m_options.nakBlock && m_naksOfBlock < m_options.nakCount) {
        ++m_naksOfBlock;
        ++m_stats.naks;
        out.append({QByteArray(1, wire::NAK)});
        return;
    }
    // Writing block 1 erases the application.
    if (n == 1)
        m_stats.applicationPresent = false;
    m_stats.image.append(data, wire::BlockDataSize);
    ++m_stats.blocks;
    ++m_expected;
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
