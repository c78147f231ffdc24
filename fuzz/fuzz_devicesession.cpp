// libFuzzer target: the device session fed arbitrary device bytes at arbitrary times, with the
// user's and the script's requests in between. It must never crash, never ask to be woken in the
// past, and never report an update as done unless the bootloader acknowledged the end of
// transmission: the last thing written was EOT and an ACK came after it.
#include "protocol/wire.h"
#include "update/devicesession.h"

#include <cstdint>
#include <cstdlib>
#include <variant>

using namespace vostrel;
using Time = DeviceSession::Time;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class Driver
{
public:
    explicit Driver(DeviceSession &session) : m_session(session) {}

    void received(const QByteArray &bytes)
    {
        // An ACK that reaches the session after EOT went out acknowledges it.
        if (m_lastWriteWasEot && bytes.contains(wire::ACK))
            m_eotAcknowledged = true;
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
    bool openSucceeds = true;
    bool clearToSend = true;

private:
    void take(const session::OpenPort &) { m_session.opened(openSucceeds, clearToSend, {}, m_now); }
    void take(const session::Write &write)
    {
        check(!write.bytes.isEmpty());
        m_lastWriteWasEot = write.bytes == QByteArray(1, wire::EOT);
        if (!m_lastWriteWasEot)
            m_eotAcknowledged = false;
    }
    void take(const session::Finished &finished)
    {
        if (finished.succeeded())
            check(m_lastWriteWasEot && m_eotAcknowledged);
    }
    void take(const session::Progress &progress)
    {
        check(progress.done >= 0 && progress.done <= progress.total);
    }
    template <typename Other> void take(const Other &) {}

    DeviceSession &m_session;
    Time m_now{0};
    bool m_lastWriteWasEot = false;
    bool m_eotAcknowledged = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    DeviceSessionConfig config;
    config.transfer.answerTimeoutMs = 200;
    DeviceSession session(config);
    // A small image (1 to 4 blocks) keeps the search on the protocol, not on the data.
    session.setImage(QByteArray((data[0] % 4 + 1) * wire::BlockDataSize, char(0x5A)));
    Driver driver(session);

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
            driver.advance(std::chrono::microseconds((op / 12) * 50'000 + 1'000 - (op % 2) * 700));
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
            if (session.accepts(SessionRequest::UpdateDevice))
                session.updateDevice(QStringLiteral("A"), driver.now());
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
