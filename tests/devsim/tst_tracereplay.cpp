// The replay of a traced device without I/O, on a fake clock: the updater's bytes are compared as
// one stream however they are cut, the device's answers come after the traced delays, and the
// replay says where the updater first differs, when it went silent, and which port it plays.
#include "protocol/wire.h"
#include "protocol/xmodemblock.h"
#include "sim/tracereplay.h"

#include <QTest>

using namespace vostrel;
using namespace std::chrono_literals;
using Time = TraceReplay::Time;

namespace {

QByteArray record(double t, const char *port, const char *dir, const QByteArray &bytes)
{
    return QStringLiteral(
               "{\"t\":%1,\"port\":\"%2\",\"dir\":\"%3\",\"hex\":\"%4\",\"text\":\"\"}\n")
        .arg(t, 0, 'f', 6)
        .arg(QLatin1String(port), QLatin1String(dir), QString::fromLatin1(bytes.toHex()))
        .toUtf8();
}

QByteArray image()
{
    QByteArray bytes(2 * wire::BlockDataSize, 0);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13);
    return bytes;
}

// A short update of one device on port A, with a NAK, and a second port B in the same trace.
QByteArray trace()
{
    const QByteArray block1 = XmodemBlock::build(image(), 1);
    const QByteArray block2 = XmodemBlock::build(image(), 2);
    return QByteArray("{\"t\":0.000100,\"event\":\"start\",\"program\":\"vostrel-flash\"}\n") +
           "{\"t\":0.010000,\"port\":\"A\",\"event\":\"opened\"}\n" +
           record(0.010000, "A", "tx", wire::Probe) + record(0.020000, "A", "rx", "#%") +
           record(0.020500, "B", "tx", wire::Probe) +
           record(0.021000, "A", "tx", QByteArray(wire::RestartCommand) + wire::RestartConfirm) +
           record(0.521000, "A", "tx", wire::WakeUp) + record(0.526000, "A", "rx", "C") +
           record(0.546000, "A", "tx", block1) + record(0.560000, "A", "rx", "\x15") +
           record(0.561000, "A", "tx", block1) + record(0.575000, "A", "rx", "\x06") +
           record(0.576000, "A", "tx", block2) + record(0.590000, "A", "rx", "\x06") +
           record(0.591000, "A", "tx", QByteArray(1, wire::EOT)) +
           record(0.600000, "A", "rx", "\x06");
}

// The updater of the trace: what it writes after each answer (or at the start).
struct Updater
{
    QList<QByteArray> writes;
    QByteArray answers;
};

Time ms(double value)
{
    return std::chrono::duration_cast<Time>(std::chrono::duration<double, std::milli>(value));
}

} // namespace

class TestTraceReplay : public QObject
{
    Q_OBJECT
private slots:
    void playsTheTraceHoweverTheBytesAreCut();
    void saysWhereTheUpdaterFirstDiffers();
    void timesOutWhenTheUpdaterStaysSilent();
    void picksOnePortOfSeveral();
};

// Every cut of the updater's bytes (at every byte of the whole stream) plays the same: the same
// answers, each no sooner than its traced delay after what it answers.
void TestTraceReplay::playsTheTraceHoweverTheBytesAreCut()
{
    const QList<TraceReplay::Record> records = TraceReplay::parse(trace(), QStringLiteral("A"));
    QByteArray stream;
    for (const TraceReplay::Record &r : records)
        if (r.fromUpdater)
            stream += r.bytes;
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        Time now{0};
        TraceReplay replay(records, now);
        QByteArray answers;
        QList<Time> answeredAt;
        qsizetype sent = 0;
        qsizetype expectedAnswers = 0;
        while (replay.state() == TraceReplay::State::Playing && now < 10s) {
            // The updater writes what the trace shows it wrote before the next answer, in two
            // pieces at the cut.
            qsizetype upTo = 0;
            qsizetype answersSeen = 0;
            for (const TraceReplay::Record &r : records) {
                if (!r.fromUpdater && ++answersSeen > expectedAnswers)
                    break;
                if (r.fromUpdater)
                    upTo += r.bytes.size();
            }
            if (sent < upTo) {
                const qsizetype first = std::clamp(cut, sent, upTo);
                replay.received(QByteArrayView(stream).sliced(sent, first - sent), now);
                replay.received(QByteArrayView(stream).sliced(first, upTo - first), now);
                sent = upTo;
            }
            const QByteArray due = replay.takeDue(now);
            if (!due.isEmpty()) {
                answers += due;
                answeredAt.append(now);
                ++expectedAnswers;
                continue; // the updater writes what follows the answer at once
            }
            const std::optional<Time> next = replay.nextDue();
            now = next ? std::max(now, *next) : now + 1ms;
        }
        QCOMPARE(replay.state(), TraceReplay::State::Played);
        QCOMPARE(answers, QByteArray("#%C\x15\x06\x06\x06"));
        QCOMPARE(replay.matched(), stream.size());
        // "#%" 10 ms after the probe; "C" 5 ms after the wake-up, which this updater writes at
        // once with the restart.
        QCOMPARE(answeredAt.value(0), ms(10));
        QCOMPARE(answeredAt.value(1), ms(10 + 5));
    }
}

// A different firmware fails at the first byte of the first block that differs, and the replay
// says where: the updater's byte, what was expected and what came, and the trace's record.
void TestTraceReplay::saysWhereTheUpdaterFirstDiffers()
{
    const QList<TraceReplay::Record> records = TraceReplay::parse(trace(), QStringLiteral("A"));
    QByteArray other = image();
    other[wire::BlockDataSize + 7] = char(other[wire::BlockDataSize + 7] ^ 0x5a);
    Time now{0};
    TraceReplay replay(records, now);
    const QList<QByteArray> writes{wire::Probe,
                                   QByteArray(wire::RestartCommand) + wire::RestartConfirm,
                                   wire::WakeUp,
                                   XmodemBlock::build(other, 1),
                                   XmodemBlock::build(other, 1),
                                   XmodemBlock::build(other, 2)};
    for (const QByteArray &write : writes) {
        replay.received(write, now);
        replay.takeDue(now);
        now += 1s;
        replay.takeDue(now);
    }
    QCOMPARE(replay.state(), TraceReplay::State::Differs);
    const qint64 offset = 4 + 5 + 2 + 2 * wire::BlockSize + 3 + 7;
    QCOMPARE(replay.matched(), offset);
    const QString failure = replay.failure();
    QVERIFY2(failure.contains(QStringLiteral("byte %1 differs").arg(offset)), qPrintable(failure));
    QVERIFY2(failure.contains(QStringLiteral("expected 0x%1, got 0x%2")
                                  .arg(uchar(image()[wire::BlockDataSize + 7]), 2, 16, QChar(u'0'))
                                  .arg(uchar(other[wire::BlockDataSize + 7]), 2, 16, QChar(u'0'))),
             qPrintable(failure));
    QVERIFY2(failure.contains(QStringLiteral("block number 2")), qPrintable(failure));
    QVERIFY2(failure.contains(QStringLiteral("line 13")), qPrintable(failure));
}

void TestTraceReplay::timesOutWhenTheUpdaterStaysSilent()
{
    const QList<TraceReplay::Record> records = TraceReplay::parse(trace(), QStringLiteral("A"));
    Time now{0};
    TraceReplay replay(records, now);
    replay.received(wire::Probe, now);
    QCOMPARE(replay.takeDue(now), QByteArray());
    QCOMPARE(replay.takeDue(ms(10)), QByteArray("#%"));
    // The restart came 1 ms after the answer in the trace: the updater may take that and the
    // grace.
    const Time limit = ms(10 + 1) + TraceReplay::SilenceGrace;
    QCOMPARE(replay.nextDue(), std::optional<Time>(limit));
    replay.takeDue(limit - 1ms);
    QCOMPARE(replay.state(), TraceReplay::State::Playing);
    replay.takeDue(limit);
    QCOMPARE(replay.state(), TraceReplay::State::TimedOut);
    QVERIFY2(replay.failure().contains(QStringLiteral("line 6")), qPrintable(replay.failure()));
}

void TestTraceReplay::picksOnePortOfSeveral()
{
    QVERIFY_THROWS_EXCEPTION(TraceReplay::Error, TraceReplay::parse(trace()));
    QVERIFY_THROWS_EXCEPTION(TraceReplay::Error, TraceReplay::parse(trace(), QStringLiteral("C")));
    const QList<TraceReplay::Record> b = TraceReplay::parse(trace(), QStringLiteral("B"));
    QCOMPARE(b.size(), 1);
    QCOMPARE(b.first().bytes, QByteArray(wire::Probe));
    QCOMPARE(b.first().line, 5);
    // A trace of one port needs no pick.
    QCOMPARE(TraceReplay::parse(record(1, "A", "tx", "x") + record(1.5, "A", "rx", "y")).size(), 2);
    QVERIFY_THROWS_EXCEPTION(TraceReplay::Error, TraceReplay::parse("{\"t\":1,"));
}

QTEST_APPLESS_MAIN(TestTraceReplay)
#include "tst_tracereplay.moc"
