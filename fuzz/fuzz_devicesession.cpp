// libFuzzer target: the device session fed arbitrary device bytes at arbitrary times, with the
// user's and the script's requests in between. It must never crash, never ask to be woken in the
// past, and keep the promise of the update: "done" only when every block and the end of
// transmission got an ACK alone on the line that arrived after they could have crossed it. The
// target drives its own model of the line: what the session wrote when, and each read of the
// device that arrived until the next write. The first byte of an input can also make the device a
// peer of random bytes at random moments, which must never reach "done".
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"
#include "update/devicesession.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <variant>
#include <vector>

using namespace vostrel;
using namespace std::chrono_literals;
using Time = DeviceSession::Time;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A byte's time on an 8N1 line at 115200 baud.
constexpr Time ByteTime{1'000'000'000LL * 10 / 115200};
// Bytes closer together than this are one burst.
constexpr Time BurstQuiet = 20ms;

class Driver
{
public:
    Driver(DeviceSession &session, const QByteArray &image) : m_session(session), m_image(image) {}

    void received(const QByteArray &bytes)
    {
        if (!m_sends.empty())
            m_sends.back().reads.push_back({m_now, bytes});
        m_session.received(bytes, m_now);
        pump();
    }

    void advance(Time by)
    {
        m_now += by;
        if (const auto wake = m_session.nextWake())
            check(*wake >= m_now - by);
        m_session.advance(m_now);
        pump();
    }

    void pump()
    {
        int outputs = 0;
        while (m_session.hasOutput()) {
            check(++outputs < 100000);
            std::visit([this](const auto &output) { take(output); }, m_session.takeOutput());
        }
    }

    Time now() const { return m_now; }
    bool succeeded() const { return m_succeeded; }
    bool openSucceeds = true;
    bool clearToSend = true;

private:
    struct Read
    {
        Time at;
        QByteArray bytes;
    };
    // One write and what the device said until the next.
    struct Send
    {
        Time at;
        QByteArray bytes;
        std::vector<Read> reads;
    };

    void take(const session::OpenPort &) { m_session.opened(openSucceeds, clearToSend, {}, m_now); }
    void take(const session::Write &write)
    {
        check(!write.bytes.isEmpty());
        // A check restarts nothing and sends no block: the probe and the wake-up only.
        if (m_session.flow() == SessionFlow::Check)
            check(write.bytes == wire::Probe || write.bytes == wire::WakeUp);
        m_sends.push_back({m_now, write.bytes, {}});
    }
    void take(const session::Finished &finished)
    {
        if (!finished.succeeded())
            return;
        m_succeeded = true;
        const qint32 blocks = qint32(m_image.size() / wire::BlockDataSize);
        for (qint32 block = 1; block <= blocks; ++block)
            check(answeredAlone(XmodemBlock::build(m_image, block)));
        check(answeredAlone(QByteArray(1, wire::EOT)));
    }
    void take(const session::Progress &progress)
    {
        check(progress.done >= 0 && progress.done <= progress.total);
    }
    template <typename Other> void take(const Other &) {}

    // Whether one send of `bytes` got an ACK alone: the last read before the next write, one
    // ACK and nothing else, with nothing else in its burst (no byte less than the quiet time
    // before it), no sooner than the bytes could have crossed the line.
    bool answeredAlone(const QByteArray &bytes) const
    {
        for (const Send &send : m_sends) {
            if (send.bytes != bytes || send.reads.empty())
                continue;
            const Read &answer = send.reads.back();
            const bool burstAlone = send.reads.size() == 1 ||
                                    answer.at - send.reads[send.reads.size() - 2].at >= BurstQuiet;
            if (answer.bytes == QByteArray(1, wire::ACK) && burstAlone &&
                answer.at >= send.at + ByteTime * send.bytes.size())
                return true;
        }
        return false;
    }

    DeviceSession &m_session;
    QByteArray m_image;
    Time m_now{0};
    std::vector<Send> m_sends;
    bool m_succeeded = false;
};

DeviceSession::Time microseconds(std::uint64_t us)
{
    return std::chrono::microseconds(us);
}

// A peer of random bytes, 1 to 16 at a time, 0 to 30 ms apart, seeded by the input, against a
// script's whole update: it never gets the update done.
void randomPeer(const std::uint8_t *data, std::size_t size, DeviceSession &session, Driver &driver)
{
    std::seed_seq seed(data, data + size);
    std::mt19937 random(seed);
    session.updateDevice(QStringLiteral("A"), driver.now());
    driver.pump();
    while (session.phase() != SessionPhase::Finished && driver.now() < 300s) {
        driver.advance(microseconds(random() % 30'001));
        QByteArray burst(qsizetype(random() % 16 + 1), 0);
        for (char &byte : burst)
            byte = char(random() & 0xFF);
        driver.received(burst);
    }
    check(!driver.succeeded());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    DeviceSessionConfig config;
    config.transfer.answerTimeoutMs = 200;
    DeviceSession session(config);
    // A small image (1 to 4 blocks) keeps the search on the protocol, not on the data.
    const QByteArray image((data[0] % 4 + 1) * wire::BlockDataSize, char(0x5A));
    session.setImage(image);
    Driver driver(session, image);
    if (data[0] & 0x80) {
        randomPeer(data, size, session, driver);
        return 0;
    }

    // Each operation is one byte, some with a length or a time behind it.
    for (std::size_t k = 1; k < size;) {
        const std::uint8_t op = data[k++];
        switch (op % 12) {
        case 0:
        case 1:
        case 2:
        case 3: { // bytes from the device
            const std::size_t n = std::min<std::size_t>(op / 12 + 1, size - k);
            driver.received(QByteArray(reinterpret_cast<const char *>(data + k), qsizetype(n)));
            k += n;
            break;
        }
        case 4:
        case 5: // time passes, up to 12.8 s, sometimes by a fraction of a millisecond
            driver.advance(microseconds((op / 12) * 50'000 + 1'000 - (op % 2) * 700));
            break;
        // A driver asks before it requests, as DeviceLink does.
        case 6:
            if (session.accepts(SessionRequest::Connect))
                session.connect(QStringLiteral("A"), driver.now());
            break;
        case 7:
            if (session.accepts(SessionRequest::EnterBootloader))
                session.enterBootloader(driver.now());
            break;
        case 8:
            session.setPorts({QStringLiteral("A"), QStringLiteral("B")});
            if (session.accepts(SessionRequest::StartScan))
                session.startScan(driver.now());
            break;
        case 9:
            if (op / 12 % 2 == 0 && session.accepts(SessionRequest::UpdateDevice))
                session.updateDevice(QStringLiteral("A"), driver.now());
            else if (op / 12 % 2 == 1 && session.accepts(SessionRequest::Check))
                session.checkDevice(QStringLiteral("A"), driver.now());
            break;
        case 10:
            if (op / 12 % 3 == 0)
                session.portLost(driver.now());
            else if (op / 12 % 3 == 1)
                session.cancel(driver.now());
            else
                session.close(driver.now());
            break;
        case 11:
            driver.openSucceeds = op / 12 % 2;
            driver.clearToSend = op / 24 % 2;
            if (op / 12 % 3 == 0)
                session.stopScan();
            break;
        }
        driver.pump();
    }
    check(session.refusedRequests() == 0);
    return 0;
}
