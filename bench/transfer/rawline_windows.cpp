/*
 * Talks XMODEM over a serial port with overlapped Win32 calls. Reads, writes and waits for a byte
 * all finish in Handle's complete() and share one event, so a request has to end before the next
 * begins. waitForStart() sends wake-ups until the start request is read; run() then alternates
 * between writing what the sender returns and handing it what arrives or its timeout.
 */
#include "rawline.h"

#include "protocol/wire.h"
#include "protocol/xmodemsender.h"

#include <QElapsedTimer>

#include <windows.h>

#include <stdexcept>
#include <string>

namespace vostrel {

namespace {
// Takes the error code of the calling thread's last failed Win32 call, so it belongs directly
// after that call.
std::runtime_error failure(const char *what, const QString &port)
{
    return std::runtime_error(std::string(what) + " " + port.toStdString() + ": error " +
                              std::to_string(GetLastError()));
}
} // namespace

// The port overlapped, as a Windows program waits for serial data: a read takes what is there at
// once; when nothing is, the wait for a received byte (WaitCommEvent) ends as one arrives.
struct RawLine::Handle
{
    explicit Handle(const QString &port)
    {
        // The device prefix is needed to open ports numbered 10 and above, such as COM10; it works
        // for the lower ones as well.
        const QString name = QStringLiteral("\\\\.\\") + port;
        handle = CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()),
                             GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            throw failure("cannot open", port);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle, &dcb))
            throw failure("cannot read the settings of", port);
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        // Block data may hold any byte value, including 0x11 and 0x13, which software flow control
        // would take for XON and XOFF.
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
        dcb.fOutX = dcb.fInX = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD; // a read returns what is there, at once
        if (!SetCommState(handle, &dcb) || !SetCommTimeouts(handle, &timeouts) ||
            !SetCommMask(handle, EV_RXCHAR))
            throw failure("cannot set up", port);
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Handle()
    {
        CloseHandle(handle);
        CloseHandle(event);
    }

    // Completes an overlapped request, waiting at most timeoutMs; false when it did not.
    bool complete(BOOL started, OVERLAPPED &overlapped, DWORD &n, DWORD timeoutMs)
    {
        if (started)
            return GetOverlappedResult(handle, &overlapped, &n, FALSE);
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        if (WaitForSingleObject(event, timeoutMs) != WAIT_OBJECT_0) {
            // The request still refers to the caller's OVERLAPPED, which is on its stack, so the
            // cancelled request is waited for before that goes out of scope.
            CancelIo(handle);
            GetOverlappedResult(handle, &overlapped, &n, TRUE);
            return false;
        }
        return GetOverlappedResult(handle, &overlapped, &n, FALSE);
    }
    QByteArray readNow()
    {
        char buffer[512];
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD n = 0;
        const BOOL started = ReadFile(handle, buffer, sizeof buffer, &n, &overlapped);
        return complete(started, overlapped, n, INFINITE) ? QByteArray(buffer, qsizetype(n))
                                                          : QByteArray();
    }
    // What arrives within timeoutMs: what is there, or the first bytes that come.
    QByteArray read(int timeoutMs)
    {
        QByteArray bytes = readNow();
        if (!bytes.isEmpty())
            return bytes;
        DWORD mask = 0, n = 0;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        // A byte that came after readNow() found nothing is remembered as an event, so the wait
        // ends at once. An event left by a byte already read can end it too, and the result is
        // then empty before the timeout; both callers loop on their own clock.
        const BOOL started = WaitCommEvent(handle, &mask, &overlapped);
        if (!complete(started, overlapped, n, DWORD(qMax(1, timeoutMs))))
            return {};
        return readNow();
    }
    bool write(const QByteArray &bytes)
    {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD written = 0;
        const BOOL started =
            WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, &overlapped);
        return complete(started, overlapped, written, INFINITE) && written == DWORD(bytes.size());
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
};

RawLine::RawLine(const QString &port) : m_handle(std::make_unique<Handle>(port)) {}

RawLine::~RawLine() = default;

bool RawLine::waitForStart(int intervalMs, int maxWakeups)
{
    for (int i = 0; i < maxWakeups; ++i) {
        m_handle->write(wire::WakeUp);
        QElapsedTimer clock;
        clock.start();
        // A read can end early or bring other bytes, so listening goes on until the interval is
        // used up. With 500 ms and 20 wake-ups the call gives up after about 10 s.
        while (clock.elapsed() < intervalMs)
            if (m_handle->read(int(intervalMs - clock.elapsed())).contains(wire::StartRequest))
                return true;
    }
    return false;
}

void RawLine::run(XmodemSender &sender)
{
    const auto now = [] {
        return std::chrono::duration_cast<XmodemSender::Time>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    QElapsedTimer sinceWrite;
    const auto send = [&](const QByteArray &bytes) {
        // Nothing to send leaves sinceWrite running, so received bytes that draw no reply don't
        // extend the wait for an answer.
        if (bytes.isEmpty())
            return;
        // What arrived before the send answers nothing.
        PurgeComm(m_handle->handle, PURGE_RXCLEAR);
        if (!m_handle->write(bytes))
            sender.onDisconnected();
        sinceWrite.start();
    };
    send(sender.start(now()));
    while (sender.isRunning()) {
        const qint64 left = sender.timeoutMs() - sinceWrite.elapsed();
        if (left <= 0) {
            send(sender.onTimeout(now()));
            continue;
        }
        const QByteArray bytes = m_handle->read(int(left));
        if (!bytes.isEmpty())
            send(sender.onBytes(bytes, now()));
    }
}

} // namespace vostrel
