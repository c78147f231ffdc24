// The device session without I/O: scripts of what the user asks for, the device's answers and the
// time, run on a fake clock, each whole and again with every answer split at every byte boundary
// (and into single bytes); the transcript of what the session did must not change. And whole
// updates of the simulated device on a line paced like the real one, on the fake clock: honest
// bootloaders with their faults are updated, peers of noise never.
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"
#include "sim/simulateddevice.h"
#include "update/devicesession.h"

#include <QRegularExpression>
#include <QTest>

#include <deque>
#include <map>

using namespace vostrel;
using namespace std::chrono_literals;
using Time = DeviceSession::Time;

// Lets DeviceSimOptions and Found serve as columns of test data, which QTest keeps as QVariant
// values. The macro specialises a template of Qt's and so has to stand outside every namespace,
// above the anonymous one.
Q_DECLARE_METATYPE(DeviceSimOptions)
Q_DECLARE_METATYPE(vostrel::session::Checked::Found)

namespace {

// Ports of the fake computer: A and D open with the clear-to-send line on, B with it off, X never
// opens; an unplugged A does not open either.
constexpr char BusyReason[] = "busy: another program holds the port";
constexpr char GoneReason[] = "no such device";

// A moment of the script in milliseconds, fractions included.
Time at(double ms)
{
    // The cast drops what is finer than a tick of Time; ByteTime below needs nanoseconds, so 0.6
    // ms comes out as 600 microseconds.
    return std::chrono::duration_cast<Time>(std::chrono::duration<double, std::milli>(ms));
}

QByteArray makeImage(int blocks)
{
    // The data is built so that a block taken from the wrong place shows. 7 * i alone would repeat
    // every 256 bytes; i / 128 adds one more for each 128 bytes, so byte 0 is 0, byte 128 is 129
    // and byte 256 is 2.
    QByteArray image(qsizetype(blocks) * wire::BlockDataSize, 0);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + i / 128) & 0xFF);
    return image;
}

// The device's answers by name.
QByteArray answerBytes(const QString &name)
{
    static const QHash<QString, QByteArray> names = {
        {QStringLiteral("reply"), QByteArray(wire::ProbeReply) + wire::ReplyTerminator},
        {QStringLiteral("C"), QByteArray(1, wire::StartRequest)},
        {QStringLiteral("ack"), QByteArray(1, wire::ACK)},
        {QStringLiteral("nak"), QByteArray(1, wire::NAK)},
        {QStringLiteral("cancel"), QByteArray(2, wire::CAN)},
        {QStringLiteral("noise"), QByteArrayLiteral("x\r\nOK")},
    };
    // Named answers come first; what is left must stand between quotes. Since run() splits at
    // blanks and deliver() at plus signs, quoted text can hold neither. CR and LF can be part of
    // it, as in the scan row with broken probe replies.
    if (names.contains(name))
        return names.value(name);
    // 'text' stands for itself.
    if (name.size() >= 2 && name.startsWith(u'\'') && name.endsWith(u'\''))
        return name.mid(1, name.size() - 2).toLatin1();
    qFatal("unknown answer %s", qPrintable(name));
}

// Plays one script against a DeviceSession and writes down what the session asks for. run() turns
// each token into a clock step, a read or a request, then pump() hands the session's outputs to
// the take() overloads, which log them with the fake time and answer where a driver would. Nothing
// sleeps, so a script of 20 s does not take 20 s, and its times do not depend on the machine.
class Harness
{
public:
    Harness(const QByteArray &image, DeviceSessionConfig config) : session(config), m_image(image)
    {
        session.setImage(image);
    }

    // Script tokens, separated by blanks:
    //   @T           let the clock run to T ms (waking the session on the way; T may hold a
    //                fraction)
    //   <a           the device sends answer a; <a+b sends a and b in one read
    //   connect:P  scan:P,Q (the list handed in, then the scan)  stop  enter  update:P  check:P
    //   cancel  close  lost
    //   unplug       the adapter of A goes away (the port is lost); replug: it is back
    //   list:P,Q     the port list that the next refresh gives
    // How an answer is cut: `cut` splits each one-answer read at that byte (0: whole, -1: into
    // single bytes).
    void run(const QString &script, int cut)
    {
        // Outputs are taken after each token, so what a request or a read sets off is logged at
        // the time of that token, and the session is told of an opened port before the next token.
        for (const QString &token : script.split(u' ', Qt::SkipEmptyParts)) {
            if (token.startsWith(u'@')) {
                runTo(at(token.mid(1).toDouble()));
            } else if (token.startsWith(u'<')) {
                deliver(token.mid(1), cut);
            } else {
                command(token);
            }
            pump();
        }
    }

    QString transcript() const { return compress(m_log); }

    DeviceSession session;
    // What each retry said, and the last outcome.
    QStringList retries;
    std::optional<session::Finished> outcome;

private:
    void command(const QString &token)
    {
        const QString verb = token.section(u':', 0, 0);
        const QString argument = token.section(u':', 1);
        // A driver asks before it requests; what the phase does not take is logged, not asked.
        static const QHash<QString, SessionRequest> requests = {
            {QStringLiteral("connect"), SessionRequest::Connect},
            {QStringLiteral("scan"), SessionRequest::StartScan},
            {QStringLiteral("enter"), SessionRequest::EnterBootloader},
            {QStringLiteral("update"), SessionRequest::UpdateDevice},
            {QStringLiteral("check"), SessionRequest::Check},
        };
        // Only the five verbs in the table are checked with accepts(). Cancel, close, lost and
        // stop are not in it and reach the session in any phase. A refusal is logged and nothing
        // is called, so the transcript shows it, as in "630:refused(connect)".
        if (requests.contains(verb) && !session.accepts(requests.value(verb))) {
            log(QStringLiteral("refused(%1)").arg(verb));
            return;
        }
        if (verb == u"connect")
            session.connect(argument, m_clock);
        else if (verb == u"scan") {
            session.setPorts(argument.split(u',', Qt::SkipEmptyParts));
            session.startScan(m_clock);
        } else if (verb == u"stop")
            session.stopScan();
        else if (verb == u"enter")
            session.enterBootloader(m_clock);
        else if (verb == u"update")
            session.updateDevice(argument, m_clock);
        else if (verb == u"check")
            session.checkDevice(argument, m_clock);
        else if (verb == u"cancel")
            session.cancel(m_clock);
        else if (verb == u"close")
            session.close(m_clock);
        else if (verb == u"lost")
            session.portLost(m_clock);
        else if (verb == u"unplug") {
            // The flag makes take(OpenPort) fail for A until a replug, whereas "lost" only reports
            // the loss and lets the next open succeed. Two rows with a later "enter" rely on the
            // difference: after "lost" A opens again, after "unplug" the answer is "no such
            // device".
            m_unplugged = true;
            session.portLost(m_clock);
        } else if (verb == u"replug")
            m_unplugged = false;
        else if (verb == u"list")
            m_refreshed = argument.split(u',', Qt::SkipEmptyParts);
        else
            qFatal("unknown command %s", qPrintable(token));
    }

    void deliver(const QString &answers, int cut)
    {
        QByteArray read;
        const QStringList names = answers.split(u'+');
        for (const QString &name : names)
            read += answerBytes(name);
        // Answers joined by a plus are meant as one read, so a cut does not apply to them; nor can
        // a single byte be split. With "noise+ack" the session gets six bytes at once in each run.
        if (names.size() > 1 || cut == 0 || read.size() < 2) {
            session.received(read, m_clock);
            return;
        }
        if (cut < 0) {
            // pump() after each byte handles the outputs as a driver would between two reads. The
            // clock stands still meanwhile, so the transcript has to match that of the whole
            // answer.
            for (const char c : read) {
                session.received(QByteArrayView(&c, 1), m_clock);
                pump();
            }
            return;
        }
        // The cut is kept below the length, so the second part holds at least one byte: a two-byte
        // "cancel" is split 1 and 1 at a cut of 4 too.
        const qsizetype at = std::min<qsizetype>(cut, read.size() - 1);
        session.received(QByteArrayView(read).first(at), m_clock);
        pump();
        session.received(QByteArrayView(read).sliced(at), m_clock);
    }

    void runTo(Time end)
    {
        // The next wake is asked for again after each step, because advance() and the outputs
        // handled by pump() can move it. A wake at exactly `end` still runs, before the next
        // token: with "@1000 enter" the device counts as found at 1000 and then the bootloader
        // entry begins.
        while (const std::optional<Time> wake = session.nextWake()) {
            if (*wake > end)
                break;
            // A wake in the past would mean that the session missed its own time. The check
            // records a failure, but it returns from this function only, not from the test.
            QVERIFY(*wake >= m_clock);
            m_clock = std::max(m_clock, *wake);
            session.advance(m_clock);
            pump();
        }
        // Without a wake in between the clock still jumps to `end`, so the next token happens at
        // its written time. A time earlier than the clock leaves it where it is.
        m_clock = std::max(m_clock, end);
    }

    void pump()
    {
        // Taking an output can bring new ones: take(OpenPort) calls opened(), after which the rows
        // expect a status and a probe at the same time. The loop therefore runs until the session
        // has nothing left. std::visit needs a take() that fits each output type, so a new type
        // without one does not compile.
        while (session.hasOutput())
            std::visit([this](const auto &o) { take(o); }, session.takeOutput());
    }

    void log(const QString &what) { m_log.append({m_clock, what}); }

    void take(const session::OpenPort &open)
    {
        log(QStringLiteral("open ") + open.device);
        const bool gone = m_unplugged && open.device == u"A";
        // A opens unless it is unplugged, X does not open, and B opens with clear-to-send off,
        // which a scan row uses to see a port passed over without a probe. The result is given at
        // once, at the same clock, so the open and what follows it share one time in the
        // transcript.
        const bool ok = open.device != u"X" && !gone;
        const QString reason = ok ? QString() : QString::fromLatin1(gone ? GoneReason : BusyReason);
        session.opened(ok, open.device != u"B", reason, m_clock);
    }
    void take(const session::ClosePort &) { log(QStringLiteral("close")); }
    // Not logged by itself: take(Write) uses the flag up and marks a block or EOT sent without it.
    void take(const session::ClearInput &) { m_cleared = true; }
    void take(const session::Write &write)
    {
        // A block (or EOT) sent again says why: "again(silent)" after no answer, "again(NAK)",
        // "again(noise)" after a garbled answer.
        QString what = describe(write.bytes);
        // The retry report comes before the repeated write, so it is kept in m_retry and used up
        // by the next write. Without the exchange each later write would be marked as sent again.
        if (const std::optional<session::Retry> retry = std::exchange(m_retry, {})) {
            switch (retry->cause) {
            case session::Retry::Cause::NoAnswer:
                what += QStringLiteral(" again(silent)");
                break;
            case session::Retry::Cause::Rejected:
                what += QStringLiteral(" again(NAK)");
                break;
            case session::Retry::Cause::LineNoise:
                what += QStringLiteral(" again(noise)");
                break;
            }
        }
        // What arrived before a block or the end of transmission answers nothing: the input is
        // cleared before each of them.
        const bool transferSend = what.startsWith(u'B') || what.startsWith(QStringLiteral("EOT"));
        // The clear counts for one send: the exchange resets it, so the next block needs its own.
        // Other writes, such as the probe or a wake-up, stop at the first condition and leave the
        // flag alone. No expected transcript holds this mark, so a missing clear fails the row.
        if (transferSend && !std::exchange(m_cleared, false))
            what += QStringLiteral("(input not cleared)");
        log(what);
    }
    void take(const session::Retry &retry)
    {
        m_retry = retry;
        retries << DeviceSession::retryText(retry);
    }
    void take(const session::RefreshPorts &)
    {
        log(QStringLiteral("refresh"));
        // Without a "list" token the session gets no new list and goes on with the one it has. In
        // the row with "list:A scan:X" the refresh at 1000 hands in A, which is opened at 1500.
        if (m_refreshed)
            session.setPorts(*m_refreshed);
    }
    void take(const session::Status &status)
    {
        log(QStringLiteral("[%1%2]").arg(DeviceSession::statusText(status.status),
                                         status.reason.isEmpty() ? QString()
                                                                 : u'|' + status.reason));
    }
    void take(const session::Progress &progress)
    {
        log(QStringLiteral("%1/%2").arg(progress.done).arg(progress.total));
    }
    void take(const session::Detected &detected)
    {
        log(detected.answered ? QStringLiteral("found(answer)") : QStringLiteral("found"));
    }
    void take(const session::ScanEnded &) { log(QStringLiteral("scan-ended")); }
    void take(const session::Checked &checked)
    {
        static const QHash<session::Checked::Found, QString> names = {
            {session::Checked::Found::Application, QStringLiteral("application")},
            {session::Checked::Found::Bootloader, QStringLiteral("bootloader")},
            {session::Checked::Found::NoAnswer, QStringLiteral("no answer")},
            {session::Checked::Found::NotOpened, QStringLiteral("not opened")},
            {session::Checked::Found::Lost, QStringLiteral("lost")},
            {session::Checked::Found::Interrupted, QStringLiteral("interrupted")},
        };
        log(QStringLiteral("checked: ") + names.value(checked.found) +
            (checked.reason.isEmpty() ? QString() : u'|' + checked.reason));
    }
    void take(const session::Finished &finished)
    {
        // Saved as well as logged, so outcomes() can look at the cause and the counts, which the
        // transcript leaves out.
        outcome = finished;
        log(finished.succeeded() ? QStringLiteral("done")
                                 : QStringLiteral("failed: ") + finished.reason);
    }

    // Names what the session wrote: the wire texts, B<n> for block n, EOT, CANCEL.
    QString describe(const QByteArray &bytes) const
    {
        if (bytes == wire::Probe)
            return QStringLiteral("$#");
        if (bytes == wire::RestartCommand)
            return QStringLiteral("$R");
        if (bytes == wire::RestartConfirm || bytes == wire::WakeUp)
            return QString::fromLatin1(bytes);
        if (bytes == QByteArray(1, wire::EOT))
            return QStringLiteral("EOT");
        if (bytes == QByteArray(2, wire::CAN))
            return QStringLiteral("CANCEL");
        // Builds each block of the image afresh and compares all its bytes, so a wrong number,
        // checksum or content does not count as B<n> but falls through to the "?" and the bytes in
        // hex. For an image of two blocks it tries B1 and B2.
        for (qint32 n = 1; qsizetype(n) * wire::BlockDataSize <= m_image.size(); ++n)
            if (bytes == XmodemBlock::build(m_image, n))
                return QStringLiteral("B%1").arg(n);
        return QStringLiteral("?") + QString::fromLatin1(bytes.toHex());
    }

    // Milliseconds, with the fraction when there is one.
    static QString ms(Time t)
    {
        // Twelve significant digits, without zeros at the end: 2030 stays "2030" and 1000.6 keeps
        // its fraction.
        return QString::number(std::chrono::duration<double, std::milli>(t).count(), 'g', 12);
    }

    // "t:what" entries; a run of three or more equal entries at equal steps is "t:what×n/step".
    static QString compress(const QList<QPair<Time, QString>> &log)
    {
        QStringList out;
        for (qsizetype i = 0; i < log.size();) {
            qsizetype j = i + 1;
            // The first two entries set the step, and the run grows while text and step stay the
            // same. Twenty wake-ups at 505, 1005 and so on to 10005 become "505:TE×20/500". Equal
            // entries at the same time have a step of zero and are never joined, so a doubled
            // output stays visible.
            const Time step = j < log.size() ? log[j].first - log[i].first : Time(0);
            while (j < log.size() && log[j].second == log[i].second &&
                   log[j].first - log[j - 1].first == step && step > Time(0))
                ++j;
            if (j - i >= 3) {
                out << QStringLiteral("%1:%2×%3/%4")
                           .arg(ms(log[i].first), log[i].second)
                           .arg(j - i)
                           .arg(ms(step));
                i = j;
            } else {
                // For a run of one or two only its first entry is written, and the search starts
                // again at the next one, which may begin a run of its own. "1505:TE 2005:TE"
                // therefore stays as two entries.
                out << QStringLiteral("%1:%2").arg(ms(log[i].first), log[i].second);
                ++i;
            }
        }
        return out.join(u' ');
    }

    QByteArray m_image;
    Time m_clock{0};
    QList<QPair<Time, QString>> m_log;
    std::optional<QStringList> m_refreshed;
    std::optional<session::Retry> m_retry;
    bool m_unplugged = false;
    bool m_cleared = false;
};

// The product's timings with a short answer timeout.
DeviceSessionConfig testConfig()
{
    DeviceSessionConfig config;
    // The expected transcripts count on this number. Block 1 sent at 2030 goes again at 2130, and
    // with ten sends in silence the last wait ends at 3030, as the row "device silent" spells out.
    config.transfer.answerTimeoutMs = 100;
    return config;
}

// A script's whole update of a simulated device on an 8N1 line at 115200 baud, on a fake clock:
// each byte the session writes reaches the device once its last bit crossed the line; each
// answer of the device reaches the session as one read once its last byte crossed it, the
// adapter's latency later; a peer of noise talks when it is due.
class PacedLine
{
public:
    // A byte takes ten bits on an 8N1 line: start, eight data, stop. 10,000,000,000 / 115200 gives
    // 86805 ns, the rest dropped. The LL keeps the product from overflowing a 32-bit int.
    static constexpr Time ByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);
    static constexpr Time Latency = std::chrono::milliseconds(1);

    PacedLine(const QByteArray &image, const DeviceSimOptions &options, DeviceSessionConfig config)
        : m_session(config), m_device(options)
    {
        m_session.setImage(image);
    }

    // Runs the update to its end, at most `limit` of the clock; its outcome, if it ended.
    std::optional<session::Finished> run(Time limit)
    {
        // What updateDevice() asks for is taken by the first pump() in runTo(). One object serves
        // for one run: once an outcome or a check result is stored, the loop there does not start
        // again.
        m_session.updateDevice(QStringLiteral("A"), m_clock);
        runTo(limit);
        return m_finished;
    }

    // Checks the device, at most `limit` of the clock; what the check found, if it ended.
    std::optional<session::Checked> check(Time limit)
    {
        m_session.checkDevice(QStringLiteral("A"), m_clock);
        runTo(limit);
        return m_checked;
    }

    const SimulatedDevice &device() const { return m_device; }

private:
    // Goes from event to event instead of in fixed steps. Each pass finds the earliest of the next
    // byte due at the device, the next read due at the session, the session's own wake and the
    // peer's noise, moves the clock there, and handles what is due. It ends with an outcome, a
    // check result or the limit.
    void runTo(Time limit)
    {
        pump();
        while (!m_finished && !m_checked && m_clock < limit) {
            Time next = limit;
            if (!m_toDevice.empty())
                next = std::min(next, m_toDevice.front().first);
            if (!m_toSession.empty())
                next = std::min(next, m_toSession.begin()->first);
            if (const std::optional<Time> wake = m_session.nextWake())
                next = std::min(next, *wake);
            if (m_device.chatters()) {
                // The next burst of noise is planned once and kept until it is due; asking again
                // in each pass would move it on with the clock. When the device stops chattering
                // the plan is dropped.
                if (!m_chatterAt)
                    m_chatterAt = m_clock + std::chrono::microseconds(m_device.nextChatterUs());
                next = std::min(next, *m_chatterAt);
            } else {
                m_chatterAt.reset();
            }
            // An event can be due before the clock, and then the clock stays: time does not run
            // backwards for the session.
            m_clock = std::max(m_clock, next);
            while (!m_toDevice.empty() && m_toDevice.front().first <= m_clock) {
                // Copied before the pop, since the front is gone after it. The answer is reckoned
                // from `at`, the moment the byte arrived, not from the clock.
                const auto [at, byte] = m_toDevice.front();
                m_toDevice.pop_front();
                say(m_device.feed(QByteArrayView(&byte, 1)), at);
            }
            if (m_chatterAt && *m_chatterAt <= m_clock) {
                say(m_device.chatter(), *m_chatterAt);
                m_chatterAt = *m_chatterAt + std::chrono::microseconds(m_device.nextChatterUs());
            }
            while (!m_toSession.empty() && m_toSession.begin()->first <= m_clock) {
                const QByteArray read = m_toSession.begin()->second;
                m_toSession.erase(m_toSession.begin());
                m_session.received(read, m_clock);
                pump();
            }
            // The timers come last: an answer due at the same moment as a timeout is handed over
            // before advance() is called.
            m_session.advance(m_clock);
            pump();
        }
    }

    void say(const QList<SimulatedDevice::Answer> &answers, Time at)
    {
        for (const SimulatedDevice::Answer &answer : answers) {
            if (answer.bytes.isEmpty())
                continue;
            // An answer starts after its own delay or when the one before has left the line,
            // whichever is later. A one-byte ACK without delay on a free line arrives 86.805
            // microseconds plus 1 ms of latency after `at`. Two answers keep their order, and the
            // second waits for the first.
            m_deviceLineFree =
                std::max(m_deviceLineFree, at + std::chrono::milliseconds(answer.delayMs)) +
                ByteTime * answer.bytes.size();
            // A multimap, so two reads due at the same time are both kept, in the order they were
            // added.
            m_toSession.emplace(m_deviceLineFree + Latency, answer.bytes);
        }
    }
    void pump()
    {
        while (m_session.hasOutput()) {
            const SessionOutput output = m_session.takeOutput();
            if (const auto *write = std::get_if<session::Write>(&output)) {
                for (const char byte : write->bytes) {
                    // Bytes follow each other without gaps: three bytes written at 0 on a free
                    // line arrive at 86805, 173610 and 260415 ns. The time only grows, so the
                    // deque stays sorted and its front is the next byte due.
                    m_sessionLineFree = std::max(m_sessionLineFree, m_clock) + ByteTime;
                    m_toDevice.emplace_back(m_sessionLineFree, byte);
                }
            } else if (std::holds_alternative<session::OpenPort>(output)) {
                // Whatever port is asked for opens at once with clear-to-send on; ports that fail
                // are left to the scripts. Outputs without a branch here, such as status and
                // progress, are taken and dropped.
                m_session.opened(true, true, {}, m_clock);
            } else if (const auto *finished = std::get_if<session::Finished>(&output)) {
                m_finished = *finished;
            } else if (const auto *checked = std::get_if<session::Checked>(&output)) {
                m_checked = *checked;
            }
        }
    }

    DeviceSession m_session;
    SimulatedDevice m_device;
    Time m_clock{0};
    // Each direction has its own moment from which its line is free, as both can carry bytes at
    // once.
    Time m_sessionLineFree{0};
    Time m_deviceLineFree{0};
    std::deque<std::pair<Time, char>> m_toDevice;
    std::multimap<Time, QByteArray> m_toSession;
    std::optional<Time> m_chatterAt;
    std::optional<session::Finished> m_finished;
    std::optional<session::Checked> m_checked;
};

} // namespace

// Two kinds of test share the session: scripts(), retries() and outcomes() run Harness with
// answers written by hand at exact times, while pacedLine() and pacedCheck() run PacedLine against
// the simulated device, where the end result counts and not the single steps.
class TestDeviceSession : public QObject
{
    Q_OBJECT
private slots:
    void scripts_data();
    void scripts();
    void retries();
    void outcomes_data();
    void outcomes();
    void pacedLine_data();
    void pacedLine();
    void pacedCheck_data();
    void pacedCheck();
};

void TestDeviceSession::scripts_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("transcript");

    // The bootloader entry at 1000 (after the manual wait): restart, then "TE" from 1505 on. A
    // start request counts once 20 ms passed without another byte; answers come 20 ms after the
    // block, once it could have reached the device (11.5 ms at 115200 baud).
    const QString found = QStringLiteral("0:open A 0:[Port opened] 0:$# 1000:found ");
    const QString entered = found + QStringLiteral("1000:[Waiting  bootloader...] 1000:$R 1000:~ ");
    // The C arrives at 2010, after the wake-up at 2005, and block 1 follows at 2030, once the 20
    // ms of quiet are over.
    const QString toC = QStringLiteral("connect:A @1000 enter @2010 <C ");
    const QString tes = QStringLiteral("1505:TE 2005:TE ");
    const QString started = QStringLiteral("2030:[Updating in progress...] 2030:B1 ");
    // Each ACK leads to the next step at once: at 2050 to block 2, at 2070 to the end of
    // transmission, at 2090 to success. The progress entry comes after the write it belongs to and
    // counts acknowledged blocks, so "1/2" stands beside B2.
    const QString clean2 = started + QStringLiteral("2030:0/2 2050:B2 2050:1/2 2070:EOT 2070:2/2 "
                                                    "2090:[Success !] 2090:done");

    struct Row
    {
        const char *name;
        int blocks;
        QString script;
        QString transcript;
    };
    // A transcript is compared as a whole, so the order within one millisecond counts as much as
    // the times. Waits show in the numbers: an update without an answer to its probe sends
    // wake-ups from 2000 on, twenty of them 500 ms apart, and gives up at 12000; a check sends
    // three and ends at 3500. A change to one of the session's times therefore touches many rows.
    const QList<Row> rows = {
        // Detection by hand: the device counts as found after the wait, answer or not.
        {"manual connect, answer ignored", 1, "connect:A <reply @1000", found.trimmed()},
        {"manual connect, no answer", 1, "connect:A @5000", found.trimmed()},
        {"port does not open", 1, "connect:X @5000",
         QStringLiteral("0:open X 0:[Open port error!|%1]").arg(BusyReason)},
        // Bootloader entry and the transfer.
        {"clean transfer", 2, toC + "@2050 <ack @2070 <ack @2090 <ack", entered + tes + clean2},
        {"a C repeated within the quiet time is one start request", 1,
         "connect:A @1000 enter @2010 <C @2020 <C @2060 <ack @2080 <ack",
         entered + tes +
             "2040:[Updating in progress...] 2040:B1 2040:0/1 2060:EOT 2060:1/1 "
             "2080:[Success !] 2080:done"},
        // A "C" among other bytes is noise: a bootloader's start request comes alone.
        {"a C among other bytes is noise; the next one alone starts", 1,
         "connect:A @1000 enter @2010 <'xyC' @2100 <C @2150 <ack @2170 <ack",
         entered + tes +
             "2120:[Updating in progress...] 2120:B1 2120:0/1 2150:EOT 2150:1/1 "
             "2170:[Success !] 2170:done"},
        {"a C right after other bytes is noise", 1,
         "connect:A @1000 enter @2010 <noise @2015 <C @2100", entered + tes.trimmed()},
        {"a C right before other bytes is noise", 1,
         "connect:A @1000 enter @2010 <C @2020 <noise @2100", entered + tes.trimmed()},
        {"xC after the bootloader entry is noise", 1,
         "connect:A @1000 enter @1200 <'xC' @1510 <C @1550 <ack @1570 <ack",
         entered + "1505:TE 1530:[Updating in progress...] 1530:B1 1530:0/1 1550:EOT 1550:1/1 "
                   "1570:[Success !] 1570:done"},
        {"the probe's late #% glued to a C is noise", 1, "connect:A @1000 enter @1510 <'#%C' @1600",
         entered + "1505:TE"},
        // Before any wake-up, a C alone starts nothing; repeated, as a bootloader that waits
        // repeats it, it does.
        {"a C before the first wake-up, then another", 1,
         "connect:A @1000 enter @1200 <C @1400 <C @1440 <ack @1460 <ack",
         entered + "1420:[Updating in progress...] 1420:B1 1420:0/1 1440:EOT 1440:1/1 "
                   "1460:[Success !] 1460:done"},
        {"no start request: Aborded! on the 21st tick", 1, "enter @20000",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE×20/500 10505:[Aborded!]"},
        {"late C after Aborded!", 1, "enter @11000 <C @11040 <ack @11060 <ack",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE×20/500 10505:[Aborded!] "
         "11020:[Updating in progress...] 11020:B1 11020:0/1 11040:EOT 11040:1/1 "
         "11060:[Success !] 11060:done"},
        {"lower-case c, ACK and NAK start nothing", 1, "enter @600 <'c' <ack <nak @1100",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 1005:TE"},
        // The answers.
        {"NAK, lost ACK, a garbled NAK on EOT", 2,
         toC + "@2050 <nak @2070 <ack @2200 <ack @2220 <noise+nak @2240 <ack",
         entered + tes + started +
             "2030:0/2 2050:B1 again(NAK) 2070:B2 2070:1/2 2170:B2 again(silent) 2200:EOT "
             "2200:2/2 2220:EOT again(noise) 2240:[Success !] 2240:done"},
        {"garbage in front of an ACK: the block goes again", 2,
         toC + "@2050 <noise+ack @2070 <ack @2090 <ack @2110 <ack",
         entered + tes + started +
             "2030:0/2 2050:B1 again(noise) 2070:B2 2070:1/2 2090:EOT 2090:2/2 "
             "2110:[Success !] 2110:done"},
        {"an ACK before the block could have reached the device answers nothing", 1,
         toC + "@2035 <ack @2150 <ack @2170 <ack",
         entered + tes + started +
             "2030:0/1 2130:B1 again(silent) 2150:EOT 2150:1/1 2170:[Success !] 2170:done"},
        {"device cancels", 2, toC + "@2050 <ack @2070 <cancel",
         entered + tes + started +
             "2030:0/2 2050:B2 2050:1/2 "
             "2070:[Update failed !|the device cancelled the update] "
             "2070:failed: the device cancelled the update"},
        {"device silent", 1, toC + "@5000",
         entered + tes + started +
             "2030:0/1 2130:B1 again(silent)×9/100 "
             "3030:[Update failed !|block 1 got no answer 10 times] "
             "3030:failed: block 1 got no answer 10 times"},
        {"a C during the transfer garbles the answer after it", 2,
         toC + "@2050 <ack @2060 <C @2070 <ack @2090 <ack @2110 <ack",
         entered + tes + started +
             "2030:0/2 2050:B2 2050:1/2 2070:B2 again(noise) 2090:EOT 2090:2/2 "
             "2110:[Success !] 2110:done"},
        {"a C that crosses block 1 neither answers nor garbles", 2,
         toC + "@2031 <C @2052 <ack @2072 <ack @2092 <ack",
         entered + tes + started +
             "2030:0/2 2052:B2 2052:1/2 2072:EOT 2072:2/2 2092:[Success !] 2092:done"},
        {"a C right before the answer garbles it", 2,
         toC + "@2040 <C @2050 <ack @2070 <ack @2090 <ack @2110 <ack",
         entered + tes + started +
             "2030:0/2 2050:B1 again(noise) 2070:B2 2070:1/2 2090:EOT 2090:2/2 "
             "2110:[Success !] 2110:done"},
        {"no probe or scan goes into a running transfer", 1,
         "enter @600 <C @630 connect:A scan:A update:A enter @640 <ack @660 <ack @2000",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 620:[Updating in progress...] 620:B1 "
         "620:0/1 630:refused(connect) 630:refused(scan) 630:refused(update) "
         "630:refused(enter) 640:EOT 640:1/1 660:[Success !] 660:done"},
        {"nothing starts again after success", 1,
         "enter @600 <C @640 <ack @660 <ack @700 <C+C <C <'C%' @1000",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 620:[Updating in progress...] 620:B1 "
         "620:0/1 640:EOT 640:1/1 660:[Success !] 660:done"},
        {"update device again after a failure", 1,
         "enter @600 <C @640 <cancel @700 enter @1300 <C @1340 <ack @1360 <ack",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 620:[Updating in progress...] 620:B1 "
         "620:0/1 640:[Update failed !|the device cancelled the update] "
         "640:failed: the device cancelled the update 700:[Waiting  bootloader...] 700:$R 700:~ "
         "1205:TE 1320:[Updating in progress...] 1320:B1 1320:0/1 1340:EOT 1340:1/1 "
         "1360:[Success !] 1360:done"},
        // During detection the replies are cut at the terminator; a start request counts there
        // when the bootloader of a device that waits in it repeats it.
        {"a C inside a reply during detection is noise", 1, "connect:A <'C%' @100 <'C%' @1000",
         found.trimmed()},
        {"a bootloader repeating its C during detection", 1,
         "connect:A <C @500 <C @540 <ack @560 <ack",
         "0:open A 0:[Port opened] 0:$# 520:[Updating in progress...] 520:B1 520:0/1 540:EOT "
         "540:1/1 560:[Success !] 560:done"},
        {"a C during detection, another after the bootloader entry", 1,
         "connect:A <C @1000 enter @1100 <C @1140 <ack @1160 <ack",
         found + "1000:[Waiting  bootloader...] 1000:$R 1000:~ 1120:[Updating in progress...] "
                 "1120:B1 1120:0/1 1140:EOT 1140:1/1 1160:[Success !] 1160:done"},
        // The scan.
        {"scan finds the device on the second port", 1, "scan:D,A,D @1000 <reply @3000",
         "500:open D 500:$# 1000:close 1000:open A 1000:$# 1000:[Device connected !] "
         "1000:found(answer)"},
        {"scan: replies that are not the probe reply", 1,
         "scan:A @600 <'#\r\n%' <'##%' <'#x%' <'%' @900 stop", "500:open A 500:$#"},
        {"scan: clear-to-send off, no probe; three passes, then the user picks", 1, "scan:B @5000",
         "500:open B 1000:close 1000:refresh 1500:open B 2000:close 2000:refresh 2500:open B "
         "3000:close 3000:refresh 3000:scan-ended"},
        {"scan: an empty list falls back after 1.5 s", 1, "scan: @5000",
         "500:refresh×3/500 1500:scan-ended"},
        {"scan: a port that does not open is passed over; the next pass takes the refreshed list",
         1, "list:A scan:X @1700 <reply",
         "500:open X 1000:refresh 1500:open A 1500:$# 1700:[Device connected !] "
         "1700:found(answer)"},
        {"scan stopped by hand leaves the port open, its answer still counts", 1,
         "scan:A @600 stop @2000 <reply",
         "500:open A 500:$# 2000:[Device connected !] 2000:found(answer)"},
        {"scan: one C from each of two ports is no repeated start request", 1,
         "scan:A,D @600 <C @1100 <C @1400", "500:open A 500:$# 1000:close 1000:open D 1000:$#"},
        // A port lost at each stage.
        {"port lost in the manual wait: the bootloader entry opens it again", 1,
         "connect:A @500 lost @1000 enter",
         found + "1000:[Waiting  bootloader...] 1000:open A 1000:$R 1000:~"},
        {"port lost while waking the bootloader", 1, "connect:A @1000 enter @1600 lost @3000",
         entered + "1505:TE 1600:[Update failed !|the device was disconnected] "
                   "1600:failed: the device was disconnected"},
        {"port lost during the transfer", 2, toC + "@2050 <ack @2055 lost @3000",
         entered + tes + started +
             "2030:0/2 2050:B2 2050:1/2 "
             "2055:[Update failed !|the device was disconnected] "
             "2055:failed: the device was disconnected"},
        {"port lost during the scan: the scan goes on", 1, "scan:A,D @600 lost @1000 @1100",
         "500:open A 500:$# 1000:open D 1000:$#"},
        // Edges of the sequence's phases.
        {"an update that ends inside the manual wait is never restarted", 1,
         "connect:A <C @100 <C @140 <ack @160 <ack @1000 enter @2000 <C",
         "0:open A 0:[Port opened] 0:$# 120:[Updating in progress...] 120:B1 120:0/1 140:EOT "
         "140:1/1 160:[Success !] 160:done 1000:refused(enter)"},
        {"Update device after a lost port and a replug opens it again", 1,
         "connect:A @1000 enter @1600 unplug @1700 enter @1800 replug enter @2400 <C @2440 <ack "
         "@2460 <ack",
         entered + "1505:TE 1600:[Update failed !|the device was disconnected] "
                   "1600:failed: the device was disconnected 1700:[Waiting  bootloader...] "
                   "1700:open A 1700:[Update failed !|no such device] 1700:failed: no such device "
                   "1800:[Waiting  bootloader...] 1800:open A 1800:$R 1800:~ 2305:TE "
                   "2420:[Updating in progress...] 2420:B1 2420:0/1 2440:EOT 2440:1/1 "
                   "2460:[Success !] 2460:done"},
        {"after a failed transfer only Update device starts the next one", 1,
         "enter @600 <C @640 <cancel @700 <C <'C%' @800 enter @1400 <C @1440 <ack @1460 <ack",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 620:[Updating in progress...] 620:B1 "
         "620:0/1 640:[Update failed !|the device cancelled the update] "
         "640:failed: the device cancelled the update 800:[Waiting  bootloader...] 800:$R 800:~ "
         "1305:TE 1420:[Updating in progress...] 1420:B1 1420:0/1 1440:EOT 1440:1/1 "
         "1460:[Success !] 1460:done"},
        {"a late click on Connect during the wait is the same connect", 1,
         "connect:A @400 connect:A @2000", found.trimmed()},
        {"a connect to another port during the wait probes that one", 1,
         "connect:A @400 connect:D @2000",
         "0:open A 0:[Port opened] 0:$# 400:open D 400:[Port opened] 400:$# 1400:found"},
        {"a wait that begins inside a millisecond ends a whole wait later", 1,
         "@0.6 connect:A @1000.5 @1000.6", "0.6:open A 0.6:[Port opened] 0.6:$# 1000.6:found"},
        {"closing stops a transfer on the line, without an outcome", 2,
         "enter @600 <C @630 close <C @5000",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 620:[Updating in progress...] 620:B1 "
         "620:0/2 630:CANCEL"},
        // A whole update for a script.
        {"update: answer, restart at once, transfer, close", 1,
         "update:A @20 <reply @525 <C @565 <ack @585 <ack",
         "0:open A 0:[Port opened] 0:$# 20:[Device connected !] 20:found(answer) "
         "20:[Waiting  bootloader...] 20:$R 20:~ 525:TE 545:[Updating in progress...] 545:B1 "
         "545:0/1 565:EOT 565:1/1 585:[Success !] 585:close 585:done"},
        {"update: a device in its bootloader is woken after the unanswered probe", 1,
         "update:A @2000 <C @2040 <ack @2060 <ack",
         "0:open A 0:[Port opened] 0:$# 2000:[Waiting  bootloader...] 2000:TE "
         "2020:[Updating in progress...] 2020:B1 2020:0/1 2040:EOT 2040:1/1 2060:[Success !] "
         "2060:close 2060:done"},
        {"update: no answer at all", 1, "update:A @20000",
         "0:open A 0:[Port opened] 0:$# 2000:[Waiting  bootloader...] 2000:TE×20/500 "
         "12000:[Aborded!] 12000:close 12000:failed: no answer to the probe or the wake-up"},
        {"update: a peer of noise never starts the transfer", 1,
         "update:A @2000 <'zC' @2010 <C @2015 <noise @2100 <'C#' @2600 <'CC\x06' @20000",
         "0:open A 0:[Port opened] 0:$# 2000:[Waiting  bootloader...] 2000:TE×20/500 "
         "12000:[Aborded!] 12000:close 12000:failed: no answer to the probe or the wake-up"},
        {"update: answers the probe, never asks for the firmware", 1, "update:A <reply @20000",
         "0:open A 0:[Port opened] 0:$# 0:[Device connected !] 0:found(answer) "
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE×20/500 10505:[Aborded!] "
         "10505:close 10505:failed: the bootloader did not ask for the firmware"},
        {"update: port does not open", 1, "update:X @5000",
         QStringLiteral("0:open X 0:[Open port error!|%1] 0:failed: %1").arg(BusyReason)},
        {"update: cancelled during the transfer", 2, "update:A <reply @525 <C @550 cancel @5000",
         "0:open A 0:[Port opened] 0:$# 0:[Device connected !] 0:found(answer) "
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 545:[Updating in progress...] 545:B1 "
         "545:0/2 550:CANCEL 550:close 550:failed: the update was interrupted"},
        {"update: port lost while waiting for the probe's answer", 1, "update:A @100 lost @5000",
         "0:open A 0:[Port opened] 0:$# 100:[Update failed !|the device was disconnected] "
         "100:failed: the device was disconnected"},
        // A check restarts nothing and sends no block: the probe, perhaps a few wake-ups.
        {"check: the application answers", 1, "check:A @20 <reply @5000",
         "0:open A 0:[Port opened] 0:$# 20:close 20:checked: application"},
        {"check: the bootloader asks after the wake-up, and is left waiting", 1,
         "check:A @2010 <C @5000",
         "0:open A 0:[Port opened] 0:$# 2000:TE 2030:close 2030:checked: bootloader"},
        {"check: a bootloader repeating its request during the probe", 1,
         "check:A @100 <C @600 <C @5000",
         "0:open A 0:[Port opened] 0:$# 620:close 620:checked: bootloader"},
        {"check: nothing answers", 1, "check:A @10000",
         "0:open A 0:[Port opened] 0:$# 2000:TE×3/500 3500:close 3500:checked: no answer"},
        {"check: a C among noise is no bootloader", 1, "check:A @2010 <'xC' @2600 <noise @10000",
         "0:open A 0:[Port opened] 0:$# 2000:TE×3/500 3500:close 3500:checked: no answer"},
        {"check: the port does not open", 1, "check:X @5000",
         QStringLiteral("0:open X 0:[Open port error!|%1] 0:checked: not opened|%1")
             .arg(BusyReason)},
        {"check: the port goes away", 1, "check:A @2100 lost @5000",
         "0:open A 0:[Port opened] 0:$# 2000:TE 2100:checked: lost|the device was disconnected"},
        {"check: interrupted", 1, "check:A @100 cancel @5000",
         "0:open A 0:[Port opened] 0:$# 100:close 100:checked: interrupted"},
        {"check: ended, it takes no request", 1, "check:A <reply @100 update:A check:A",
         "0:open A 0:[Port opened] 0:$# 0:close 0:checked: application 100:refused(update) "
         "100:refused(check)"},
        {"check: running, it takes no bootloader entry nor update", 1,
         "check:A @2010 enter update:A connect:A @10000",
         "0:open A 0:[Port opened] 0:$# 2000:TE 2010:refused(enter) 2010:refused(update) "
         "2010:refused(connect) 2500:TE 3000:TE 3500:close 3500:checked: no answer"},
    };
    // The name goes through "%s" because addRow() takes a printf format, and one row's name holds
    // a percent sign.
    for (const Row &row : rows)
        QTest::addRow("%s", row.name) << row.blocks << row.script << row.transcript;
}

void TestDeviceSession::scripts()
{
    QFETCH(int, blocks);
    QFETCH(QString, script);
    QFETCH(QString, transcript);
    const QByteArray image = makeImage(blocks);

    // The longest answer of a script decides how many cuts there are to try.
    qsizetype longest = 0;
    // Joined answers are left out, as deliver() does not cut them. The five bytes of "noise" give
    // cuts -1 to 4: single bytes, whole, and split after 1, 2, 3 and 4 bytes.
    for (const QString &token : script.split(u' ', Qt::SkipEmptyParts))
        if (token.startsWith(u'<') && !token.contains(u'+'))
            longest = std::max(longest, answerBytes(token.mid(1)).size());

    // A script without answers still runs twice, at -1 and 0, since the upper bound is at least 1.
    for (int cut = -1; cut < std::max<qsizetype>(longest, 1); ++cut) {
        // Fresh for each cut, because session, clock and log carry the state of a run.
        Harness harness(image, testConfig());
        harness.run(script, cut);
        // QCOMPARE returns from the test when it fails and does not name the cut, so it is printed
        // first.
        if (harness.transcript() != transcript)
            qWarning("answers cut at %d", cut);
        QCOMPARE(harness.transcript(), transcript);
    }
}

// What a retry says while it happens, with the block and the count of its sends: a block and the
// end of transmission, each after silence, after a NAK and after a garbled answer.
void TestDeviceSession::retries()
{
    // Block 1 goes out at 620. Silence until 720 sends it a second time, the NAK at 745 a third
    // and the garbled ACK at 770 a fourth; the ACK at 795 then brings the EOT, which silence
    // repeats at 895, the NAK at 900 and the garbled NAK at 905. The answers to the block come
    // more than 11.5 ms after each send, the time it needs on the line; otherwise they would not
    // count.
    Harness harness(makeImage(1), testConfig());
    harness.run(QStringLiteral("enter @600 <C @745 <nak @770 <noise+ack @795 <ack @900 <nak @905 "
                               "<noise+nak @910 <ack"),
                0);
    // The number in brackets is that of the send about to happen, so the first retry is 2. It
    // starts again for the end of the transfer.
    QCOMPARE(harness.retries,
             QStringList({"no answer from the device, trying block 1 again (2 of 10)",
                          "the device rejected block 1, trying again (3 of 10)",
                          "noise on the line, trying block 1 again (4 of 10)",
                          "no answer from the device, ending the transfer again (2 of 10)",
                          "the device rejected the end of the transfer, trying again (3 of 10)",
                          "noise on the line, ending the transfer again (4 of 10)"}));
    QVERIFY(harness.transcript().endsWith(QStringLiteral("910:[Success !] 910:done")));
}

// Every outcome says its cause and how far the transfer got: blocks acknowledged, of the image's.
void TestDeviceSession::outcomes_data()
{
    using Cause = session::Finished::Cause;
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("script");
    // The enumerator as an int; outcomes() casts the cause it gets in the same way.
    QTest::addColumn<int>("cause");
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<QString>("reason");
    const QString toC = QStringLiteral("connect:A @1000 enter @2010 <C ");
    // The answer `answer` to ten sends in a row, 20 ms apart from `from` on.
    const auto tenTimes = [](const char *answer, int from) {
        // Each part begins with a blank, so the text can follow another script; doubled blanks do
        // no harm, as run() skips empty parts. From 2050 the answers come at 2050, 2070 and so on
        // to 2230, 20 ms apart, enough for a block to reach the device before its answer.
        QString script;
        for (int k = 0; k < 10; ++k)
            script += QStringLiteral(" @%1 <%2").arg(from + 20 * k).arg(QLatin1String(answer));
        return script;
    };
    QTest::newRow("updated") << 2 << toC + "@2050 <ack @2070 <ack @2090 <ack" << int(Cause::None)
                             << 2 << "";
    QTest::newRow("cancelled by the device")
        << 3 << toC + "@2050 <ack @2070 <cancel" << int(Cause::Cancelled) << 1
        << "the device cancelled the update";
    // Blocks 1 and 2 are acknowledged, block 3 goes out at 2070 and its tenth wait ends at 3070,
    // well before 5000. The count is therefore 2 of 3.
    QTest::newRow("no answer to a block")
        << 3 << toC + "@2050 <ack @2070 <ack @5000" << int(Cause::BlockNoAnswer) << 2
        << "block 3 got no answer 10 times";
    QTest::newRow("a block rejected")
        << 2 << toC + tenTimes("nak", 2050) << int(Cause::BlockRejected) << 0
        << "block 1 was rejected 10 times";
    QTest::newRow("noise in every try")
        << 2 << toC + tenTimes("noise+ack", 2050) << int(Cause::LineNoise) << 0
        << "block 1 got no clear answer in 10 tries: noise on the line, or no bootloader";
    // The one block is acknowledged at 2050; the ten NAKs from 2070 on answer the EOT. So the
    // transfer fails with 1 of 1 acknowledged.
    QTest::newRow("the end never acknowledged")
        << 1 << toC + "@2050 <ack" + tenTimes("nak", 2070) << int(Cause::EotNotAcknowledged) << 1
        << "the end of the transfer was not acknowledged";
    QTest::newRow("the port lost") << 3 << toC + "@2050 <ack @2055 lost" << int(Cause::Disconnected)
                                   << 1 << "the device was disconnected";
    // The C at 525 starts block 1 at 545, its ACK at 570 counts, and the cancel comes while block
    // 2 is on its way.
    QTest::newRow("update: interrupted")
        << 3 << "update:A <reply @525 <C @570 <ack @580 cancel" << int(Cause::Interrupted) << 1
        << "the update was interrupted";
    QTest::newRow("update: no answer") << 2 << "update:A @20000" << int(Cause::NoAnswer) << 0
                                       << "no answer to the probe or the wake-up";
    QTest::newRow("update: never asked for the firmware")
        << 2 << "update:A <reply @20000" << int(Cause::NoStartRequest) << 0
        << "the bootloader did not ask for the firmware";
    QTest::newRow("update: the port does not open")
        << 2 << "update:X" << int(Cause::PortNotOpened) << 0 << QString::fromLatin1(BusyReason);
}

void TestDeviceSession::outcomes()
{
    QFETCH(int, blocks);
    QFETCH(QString, script);
    QFETCH(int, cause);
    QFETCH(int, acknowledged);
    QFETCH(QString, reason);
    Harness harness(makeImage(blocks), testConfig());
    harness.run(script, 0);
    QVERIFY2(harness.outcome, qPrintable(harness.transcript()));
    QCOMPARE(int(harness.outcome->cause), cause);
    QCOMPARE(harness.outcome->succeeded(), cause == int(session::Finished::Cause::None));
    QCOMPARE(harness.outcome->acknowledged, acknowledged);
    QCOMPARE(harness.outcome->total, blocks);
    QCOMPARE(harness.outcome->reason, reason);
}

void TestDeviceSession::pacedLine_data()
{
    QTest::addColumn<DeviceSimOptions>("options");
    QTest::addColumn<bool>("updated");
    QTest::addColumn<int>("seeds"); // runs, one noise seed each

    // Honest bootloaders, with what real ones do, are updated on a real line's timing.
    DeviceSimOptions honest;
    honest.silenceTimeoutMs = 0;
    QTest::newRow("plain") << honest << true << 1;
    // The faults fall on different blocks, 2, 3 and 4 of the four that pacedLine() sends, and on
    // the end of transmission. Tries are counted for each of these separately, so the faults do
    // not add up towards the limit of ten.
    DeviceSimOptions faults = honest;
    faults.nakBlock = 2;
    faults.nakCount = 3;
    faults.garbageAtBlock = 3;
    faults.loseAckBlock = 4;
    faults.nakEotCount = 1;
    QTest::newRow("NAK burst, garbage, lost ACK, NAK on EOT") << faults << true << 1;
    // A delay of 60 ms stays under the 200 ms answer timeout set in pacedLine(), even with the
    // block's own time on the line added.
    DeviceSimOptions slow = honest;
    slow.delayBlock = 2;
    slow.delayMs = 60;
    QTest::newRow("a slow answer") << slow << true << 1;
    DeviceSimOptions waiting = honest;
    waiting.startInBootloader = true;
    QTest::newRow("waiting in its bootloader") << waiting << true << 1;
    // Peers of noise, never.
    for (const auto &[name, noise] :
         {std::pair{"random bytes", DeviceSimOptions::Noise::Random},
          std::pair{"random bytes without NAK and CAN",
                    DeviceSimOptions::Noise::RandomWithoutNakCan},
          std::pair{"early ACKs", DeviceSimOptions::Noise::EarlyAck},
          std::pair{"a flood of ACKs", DeviceSimOptions::Noise::AckFlood}}) {
        DeviceSimOptions peer = honest;
        peer.noise = noise;
        // Forty seeds, as one stream of noise may happen not to hold the bytes that matter.
        QTest::newRow(name) << peer << false << 40;
    }
}

void TestDeviceSession::pacedLine()
{
    QFETCH(DeviceSimOptions, options);
    QFETCH(bool, updated);
    QFETCH(int, seeds);
    // Four blocks, so that the fault set for block 4 comes into play.
    const QByteArray image = makeImage(4);
    DeviceSessionConfig config; // the product's rules, a short answer timeout
    config.transfer.answerTimeoutMs = 200;
    for (int seed = 1; seed <= seeds; ++seed) {
        // The seed is the only thing that differs between the runs of a row, so the one in a
        // failure message is enough to repeat it. Rows with one run use seed 1.
        options.noiseSeed = quint32(seed);
        PacedLine line(image, options, config);
        // Five minutes of the fake clock, not of real time; an update still running then gives an
        // empty outcome.
        const std::optional<session::Finished> outcome = line.run(std::chrono::seconds(300));
        QVERIFY2(outcome, "the update never ended");
        QVERIFY2(outcome->succeeded() == updated,
                 qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(outcome->reason)));
        // Success by the session's own word is not enough: the device must hold the whole image,
        // byte for byte.
        if (updated)
            QCOMPARE(line.device().stats().firmware, image);
    }
}

// A check of the simulated device on a line paced like the real one: it says what runs there, and
// leaves the device as it found it (no restart, no block, no cancel).
void TestDeviceSession::pacedCheck_data()
{
    using Found = session::Checked::Found;
    QTest::addColumn<DeviceSimOptions>("options");
    QTest::addColumn<Found>("found");
    DeviceSimOptions application;
    QTest::newRow("its application runs") << application << Found::Application;
    DeviceSimOptions bootloader;
    bootloader.startInBootloader = true;
    QTest::newRow("in its bootloader") << bootloader << Found::Bootloader;
    DeviceSimOptions late = bootloader;
    // A check sends three wake-ups, as the script rows show, so the third is the last that can
    // bring an answer.
    late.startAfterWakeups = 3;
    QTest::newRow("in its bootloader, asking at the third wake-up") << late << Found::Bootloader;
    DeviceSimOptions repeating = bootloader;
    // The check has to say that nothing answered, though a bootloader runs there: without a start
    // request it cannot tell.
    repeating.startAfterWakeups = DeviceSimOptions::Never;
    QTest::newRow("a bootloader that never asks") << repeating << Found::NoAnswer;
    DeviceSimOptions noise;
    // Noise can hold a C by chance, which must not be taken for a bootloader.
    noise.noise = DeviceSimOptions::Noise::RandomWithoutNakCan;
    QTest::newRow("a peer of noise") << noise << Found::NoAnswer;
}

void TestDeviceSession::pacedCheck()
{
    QFETCH(DeviceSimOptions, options);
    QFETCH(session::Checked::Found, found);
    options.silenceTimeoutMs = 0;
    PacedLine line(makeImage(2), options, DeviceSessionConfig{});
    // A second device, built from the same options, tells in which mode such a device starts. The
    // one on the line can then be compared with it after the check.
    const SimulatedDevice::Mode before = SimulatedDevice(options).mode();
    const std::optional<session::Checked> checked = line.check(std::chrono::seconds(60));
    QVERIFY2(checked, "the check never ended");
    QCOMPARE(checked->found, found);
    const SimulatedDevice::Stats &stats = line.device().stats();
    // The probe and the wake-ups are all that a check may send, so the device must have counted no
    // block and seen no cancel.
    QCOMPARE(stats.blocks, 0);
    QVERIFY(!stats.cancelledByUpdater);
    // The application still runs, or the bootloader still waits for its transfer.
    if (before == SimulatedDevice::Mode::Application)
        QCOMPARE(stats.mode, SimulatedDevice::Mode::Application);
    else
        QVERIFY(stats.mode != SimulatedDevice::Mode::Application);
}

// No application object: the clock is fake, and nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestDeviceSession)
#include "tst_devicesession.moc"
