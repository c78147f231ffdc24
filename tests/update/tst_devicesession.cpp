// The device session without I/O: scripts of what the user asks for, the device's answers and the
// time, run on a fake clock, each whole and again with every answer split at every byte boundary
// (and into single bytes); the transcript of what the session did must not change.
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"
#include "update/devicesession.h"

#include <QRegularExpression>
#include <QTest>

using namespace vostrel;
using namespace std::chrono_literals;
using Time = DeviceSession::Time;

namespace {

// Ports of the fake computer: A and D open with the clear-to-send line on, B with it off, X never
// opens; an unplugged A does not open either.
constexpr char BusyReason[] = "busy: another program holds the port";
constexpr char GoneReason[] = "no such device";

// A moment of the script in milliseconds, fractions included.
Time at(double ms)
{
    return std::chrono::duration_cast<Time>(std::chrono::duration<double, std::milli>(ms));
}

QByteArray makeImage(int blocks)
{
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
    if (names.contains(name))
        return names.value(name);
    // 'text' stands for itself.
    if (name.size() >= 2 && name.startsWith(u'\'') && name.endsWith(u'\''))
        return name.mid(1, name.size() - 2).toLatin1();
    qFatal("unknown answer %s", qPrintable(name));
}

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
    //   connect:P  scan:P,Q (the list handed in, then the scan)  stop  enter  update:P  cancel
    //   close  lost
    //   unplug       the adapter of A goes away (the port is lost); replug: it is back
    //   list:P,Q     the port list that the next refresh gives
    // How an answer is cut: `cut` splits each one-answer read at that byte (0: whole, -1: into
    // single bytes).
    void run(const QString &script, int cut)
    {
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
    // What each retry said.
    QStringList retries;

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
        };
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
        else if (verb == u"cancel")
            session.cancel(m_clock);
        else if (verb == u"close")
            session.close(m_clock);
        else if (verb == u"lost")
            session.portLost(m_clock);
        else if (verb == u"unplug") {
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
        if (names.size() > 1 || cut == 0 || read.size() < 2) {
            session.received(read, m_clock);
            return;
        }
        if (cut < 0) {
            for (const char c : read) {
                session.received(QByteArrayView(&c, 1), m_clock);
                pump();
            }
            return;
        }
        const qsizetype at = std::min<qsizetype>(cut, read.size() - 1);
        session.received(QByteArrayView(read).first(at), m_clock);
        pump();
        session.received(QByteArrayView(read).sliced(at), m_clock);
    }

    void runTo(Time end)
    {
        while (const std::optional<Time> wake = session.nextWake()) {
            if (*wake > end)
                break;
            QVERIFY(*wake >= m_clock);
            m_clock = std::max(m_clock, *wake);
            session.advance(m_clock);
            pump();
        }
        m_clock = std::max(m_clock, end);
    }

    void pump()
    {
        while (session.hasOutput())
            std::visit([this](const auto &o) { take(o); }, session.takeOutput());
    }

    void log(const QString &what) { m_log.append({m_clock, what}); }

    void take(const session::OpenPort &open)
    {
        log(QStringLiteral("open ") + open.device);
        const bool gone = m_unplugged && open.device == u"A";
        const bool ok = open.device != u"X" && !gone;
        const QString reason = ok ? QString() : QString::fromLatin1(gone ? GoneReason : BusyReason);
        session.opened(ok, open.device != u"B", reason, m_clock);
    }
    void take(const session::ClosePort &) { log(QStringLiteral("close")); }
    void take(const session::Write &write)
    {
        // A block (or EOT) sent again says why: "again(silent)" after no answer, "again(NAK)".
        QString what = describe(write.bytes);
        if (const std::optional<session::Retry> retry = std::exchange(m_retry, {}))
            what += retry->cause == session::Retry::Cause::NoAnswer
                        ? QStringLiteral(" again(silent)")
                        : QStringLiteral(" again(NAK)");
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
    void take(const session::Finished &finished)
    {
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
        for (qint32 n = 1; qsizetype(n) * wire::BlockDataSize <= m_image.size(); ++n)
            if (bytes == XmodemBlock::build(m_image, n))
                return QStringLiteral("B%1").arg(n);
        return QStringLiteral("?") + QString::fromLatin1(bytes.toHex());
    }

    // Milliseconds, with the fraction when there is one.
    static QString ms(Time t)
    {
        return QString::number(std::chrono::duration<double, std::milli>(t).count(), 'g', 12);
    }

    // "t:what" entries; a run of three or more equal entries at equal steps is "t:what×n/step".
    static QString compress(const QList<QPair<Time, QString>> &log)
    {
        QStringList out;
        for (qsizetype i = 0; i < log.size();) {
            qsizetype j = i + 1;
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
};

// The product's timings with a short answer timeout.
DeviceSessionConfig testConfig()
{
    DeviceSessionConfig config;
    config.transfer.answerTimeoutMs = 100;
    return config;
}

} // namespace

class TestDeviceSession : public QObject
{
    Q_OBJECT
private slots:
    void scripts_data();
    void scripts();
    void retries();
};

void TestDeviceSession::scripts_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("transcript");

    // The bootloader entry at 1000 (after the manual wait): restart, then "TE" from 1505 on.
    const QString found = QStringLiteral("0:open A 0:[Port opened] 0:$# 1000:found ");
    const QString entered = found + QStringLiteral("1000:[Waiting  bootloader...] 1000:$R 1000:~ ");
    const QString clean2 = QStringLiteral(
        "2010:[Updating in progress...] 2010:B1 2010:0/2 2020:B2 2020:1/2 2030:EOT 2030:2/2 "
        "2040:[Success !] 2040:done");
    const QString toC = QStringLiteral("connect:A @1000 enter @2010 <C ");
    const QString tes = QStringLiteral("1505:TE 2005:TE ");

    struct Row
    {
        const char *name;
        int blocks;
        QString script;
        QString transcript;
    };
    const QList<Row> rows = {
        // Detection by hand: the device counts as found after the wait, answer or not.
        {"manual connect, answer ignored", 1, "connect:A <reply @1000", found.trimmed()},
        {"manual connect, no answer", 1, "connect:A @5000", found.trimmed()},
        {"port does not open", 1, "connect:X @5000",
         QStringLiteral("0:open X 0:[Open port error!|%1]").arg(BusyReason)},
        // Bootloader entry and the transfer.
        {"clean transfer", 2, toC + "@2020 <ack @2030 <ack @2040 <ack", entered + tes + clean2},
        {"C before the first wake-up", 1, "connect:A @1000 enter @1200 <C @1210 <ack @1220 <ack",
         entered + "1200:[Updating in progress...] 1200:B1 1200:0/1 1210:EOT 1210:1/1 "
                   "1220:[Success !] 1220:done"},
        {"C that is not alone", 1, "connect:A @1000 enter @1200 <'xyC' @1210 <ack @1220 <ack",
         entered + "1200:[Updating in progress...] 1200:B1 1200:0/1 1210:EOT 1210:1/1 "
                   "1220:[Success !] 1220:done"},
        {"no start request: Aborded! on the 21st tick", 1, "enter @20000",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE×20/500 10505:[Aborded!]"},
        {"late C after Aborded!", 1, "enter @11000 <C @11010 <ack @11020 <ack",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE×20/500 10505:[Aborded!] "
         "11000:[Updating in progress...] 11000:B1 11000:0/1 11010:EOT 11010:1/1 "
         "11020:[Success !] 11020:done"},
        {"lower-case c, ACK and NAK start nothing", 1, "enter @600 <'c' <ack <nak @1100",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 1005:TE"},
        {"NAK, lost ACK, garbage, NAK on EOT", 2,
         toC + "@2020 <nak @2030 <ack @2200 <ack @2210 <noise+nak @2220 <ack",
         entered + tes +
             "2010:[Updating in progress...] 2010:B1 2010:0/2 2020:B1 again(NAK) 2030:B2 2030:1/2 "
             "2130:B2 again(silent) 2200:EOT 2200:2/2 2210:EOT again(NAK) 2220:[Success !] "
             "2220:done"},
        {"device cancels", 2, toC + "@2020 <ack @2030 <cancel",
         entered + tes +
             "2010:[Updating in progress...] 2010:B1 2010:0/2 2020:B2 2020:1/2 "
             "2030:[Update failed !|the device cancelled the update] "
             "2030:failed: the device cancelled the update"},
        {"device silent", 1, toC + "@5000",
         entered + tes +
             "2010:[Updating in progress...] 2010:B1 2010:0/1 2110:B1 again(silent)×9/100 "
             "3010:[Update failed !|the device did not answer] "
             "3010:failed: the device did not answer"},
        {"a C during the transfer starts no second one", 2,
         toC + "@2020 <ack @2030 <C @2040 <ack @2050 <ack",
         entered + tes +
             "2010:[Updating in progress...] 2010:B1 2010:0/2 2020:B2 2020:1/2 2040:EOT "
             "2040:2/2 2050:[Success !] 2050:done"},
        {"no probe or scan goes into a running transfer", 1,
         "enter @600 <C connect:A scan:A update:A enter @610 <ack @620 <ack @2000",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 600:[Updating in progress...] 600:B1 "
         "600:0/1 600:refused(connect) 600:refused(scan) 600:refused(update) "
         "600:refused(enter) 610:EOT 610:1/1 620:[Success !] 620:done"},
        {"nothing starts again after success", 1,
         "enter @600 <C @610 <ack @620 <ack @700 <C+C <C <'C%'",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 600:[Updating in progress...] 600:B1 "
         "600:0/1 610:EOT 610:1/1 620:[Success !] 620:done"},
        {"update device again after a failure", 1,
         "enter @600 <C @610 <cancel @700 enter @1300 <C @1310 <ack @1320 <ack",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 600:[Updating in progress...] 600:B1 "
         "600:0/1 610:[Update failed !|the device cancelled the update] "
         "610:failed: the device cancelled the update 700:[Waiting  bootloader...] 700:$R 700:~ "
         "1205:TE 1300:[Updating in progress...] 1300:B1 1300:0/1 1310:EOT 1310:1/1 "
         "1320:[Success !] 1320:done"},
        // During detection the replies are cut at the terminator.
        {"a start request during detection", 1, "connect:A <'C%' @10 <ack @20 <ack",
         "0:open A 0:[Port opened] 0:$# 0:[Updating in progress...] 0:B1 0:0/1 10:EOT 10:1/1 "
         "20:[Success !] 20:done"},
        {"C without terminator waits, then counts at the bootloader entry", 1,
         "connect:A <'C' @1000 enter @1010 <ack @1020 <ack",
         found + "1000:[Waiting  bootloader...] 1000:$R 1000:~ 1000:[Updating in progress...] "
                 "1000:B1 1000:0/1 1010:EOT 1010:1/1 1020:[Success !] 1020:done"},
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
        // A port lost at each stage.
        {"port lost in the manual wait: the bootloader entry opens it again", 1,
         "connect:A @500 lost @1000 enter",
         found + "1000:[Waiting  bootloader...] 1000:open A 1000:$R 1000:~"},
        {"port lost while waking the bootloader", 1, "connect:A @1000 enter @1600 lost @3000",
         entered + "1505:TE 1600:[Update failed !|the device was disconnected] "
                   "1600:failed: the device was disconnected"},
        {"port lost during the transfer", 2, toC + "@2020 <ack @2025 lost @3000",
         entered + tes +
             "2010:[Updating in progress...] 2010:B1 2010:0/2 2020:B2 2020:1/2 "
             "2025:[Update failed !|the device was disconnected] "
             "2025:failed: the device was disconnected"},
        {"port lost during the scan: the scan goes on", 1, "scan:A,D @600 lost @1000 @1100",
         "500:open A 500:$# 1000:open D 1000:$#"},
        // Edges of the sequence's phases.
        {"an update that ends inside the manual wait is never restarted", 1,
         "connect:A <'C%' @10 <ack @20 <ack @1000 enter @2000 <C",
         "0:open A 0:[Port opened] 0:$# 0:[Updating in progress...] 0:B1 0:0/1 10:EOT 10:1/1 "
         "20:[Success !] 20:done 1000:refused(enter)"},
        {"Update device after a lost port and a replug opens it again", 1,
         "connect:A @1000 enter @1600 unplug @1700 enter @1800 replug enter @2400 <C @2410 <ack "
         "@2420 <ack",
         entered + "1505:TE 1600:[Update failed !|the device was disconnected] "
                   "1600:failed: the device was disconnected 1700:[Waiting  bootloader...] "
                   "1700:open A 1700:[Update failed !|no such device] 1700:failed: no such device "
                   "1800:[Waiting  bootloader...] 1800:open A 1800:$R 1800:~ 2305:TE "
                   "2400:[Updating in progress...] 2400:B1 2400:0/1 2410:EOT 2410:1/1 "
                   "2420:[Success !] 2420:done"},
        {"after a failed transfer only Update device starts the next one", 1,
         "enter @600 <C @610 <cancel @700 <C <'C%' @800 enter @1400 <C @1410 <ack @1420 <ack",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 600:[Updating in progress...] 600:B1 "
         "600:0/1 610:[Update failed !|the device cancelled the update] "
         "610:failed: the device cancelled the update 800:[Waiting  bootloader...] 800:$R 800:~ "
         "1305:TE 1400:[Updating in progress...] 1400:B1 1400:0/1 1410:EOT 1410:1/1 "
         "1420:[Success !] 1420:done"},
        {"a late click on Connect during the wait is the same connect", 1,
         "connect:A @400 connect:A @2000", found.trimmed()},
        {"a connect to another port during the wait probes that one", 1,
         "connect:A @400 connect:D @2000",
         "0:open A 0:[Port opened] 0:$# 400:open D 400:[Port opened] 400:$# 1400:found"},
        {"xC after the bootloader entry starts the transfer", 1,
         "connect:A @1000 enter @1200 <'xC' @1210 <ack @1220 <ack",
         entered + "1200:[Updating in progress...] 1200:B1 1200:0/1 1210:EOT 1210:1/1 "
                   "1220:[Success !] 1220:done"},
        {"the probe's late #% glued to C starts the transfer", 1,
         "connect:A @1000 enter @1200 <'#%C' @1210 <ack @1220 <ack",
         entered + "1200:[Updating in progress...] 1200:B1 1200:0/1 1210:EOT 1210:1/1 "
                   "1220:[Success !] 1220:done"},
        {"a wait that begins inside a millisecond ends a whole wait later", 1,
         "@0.6 connect:A @1000.5 @1000.6", "0.6:open A 0.6:[Port opened] 0.6:$# 1000.6:found"},
        {"closing stops a transfer on the line, without an outcome", 2,
         "enter @600 <C @610 close <C @5000",
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 600:[Updating in progress...] 600:B1 "
         "600:0/2 610:CANCEL"},
        // A whole update for a script.
        {"update: answer, restart at once, transfer, close", 1,
         "update:A @20 <reply @525 <C @535 <ack @545 <ack",
         "0:open A 0:[Port opened] 0:$# 20:[Device connected !] 20:found(answer) "
         "20:[Waiting  bootloader...] 20:$R 20:~ 525:TE 525:[Updating in progress...] 525:B1 "
         "525:0/1 535:EOT 535:1/1 545:[Success !] 545:close 545:done"},
        {"update: a device in its bootloader is woken after the unanswered probe", 1,
         "update:A @2000 <C @2010 <ack @2020 <ack",
         "0:open A 0:[Port opened] 0:$# 2000:[Waiting  bootloader...] 2000:TE "
         "2000:[Updating in progress...] 2000:B1 2000:0/1 2010:EOT 2010:1/1 2020:[Success !] "
         "2020:close 2020:done"},
        {"update: no answer at all", 1, "update:A @20000",
         "0:open A 0:[Port opened] 0:$# 2000:[Waiting  bootloader...] 2000:TE×20/500 "
         "12000:[Aborded!] 12000:close 12000:failed: no answer to the probe or the wake-up"},
        {"update: answers the probe, never asks for the firmware", 1, "update:A <reply @20000",
         "0:open A 0:[Port opened] 0:$# 0:[Device connected !] 0:found(answer) "
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE×20/500 10505:[Aborded!] "
         "10505:close 10505:failed: the bootloader did not ask for the firmware"},
        {"update: port does not open", 1, "update:X @5000",
         QStringLiteral("0:open X 0:[Open port error!|%1] 0:failed: %1").arg(BusyReason)},
        {"update: cancelled during the transfer", 2, "update:A <reply @525 <C @530 cancel @5000",
         "0:open A 0:[Port opened] 0:$# 0:[Device connected !] 0:found(answer) "
         "0:[Waiting  bootloader...] 0:$R 0:~ 505:TE 525:[Updating in progress...] 525:B1 "
         "525:0/2 530:CANCEL 530:close 530:failed: the update was interrupted"},
        {"update: port lost while waiting for the probe's answer", 1, "update:A @100 lost @5000",
         "0:open A 0:[Port opened] 0:$# 100:[Update failed !|the device was disconnected] "
         "100:failed: the device was disconnected"},
    };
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
    for (const QString &token : script.split(u' ', Qt::SkipEmptyParts))
        if (token.startsWith(u'<') && !token.contains(u'+'))
            longest = std::max(longest, answerBytes(token.mid(1)).size());

    for (int cut = -1; cut < std::max<qsizetype>(longest, 1); ++cut) {
        Harness harness(image, testConfig());
        harness.run(script, cut);
        if (harness.transcript() != transcript)
            qWarning("answers cut at %d", cut);
        QCOMPARE(harness.transcript(), transcript);
    }
}

// What a retry says while it happens, with the block and the count of its sends: a block and the
// end of transmission, each after silence and after a NAK.
void TestDeviceSession::retries()
{
    Harness harness(makeImage(1), testConfig());
    harness.run(QStringLiteral("enter @600 <C @700 <nak @710 <ack @810 <nak @820 <ack"), 0);
    QCOMPARE(harness.retries,
             QStringList({"no answer from the device, trying block 1 again (2 of 10)",
                          "the device rejected block 1, trying again (3 of 10)",
                          "no answer from the device, ending the transfer again (2 of 10)",
                          "the device rejected the end of the transfer, trying again (3 of 10)"}));
    QVERIFY(harness.transcript().endsWith(QStringLiteral("820:[Success !] 820:done")));
}

QTEST_APPLESS_MAIN(TestDeviceSession)
#include "tst_devicesession.moc"
