// TSerialPort on real pseudo-terminals: the read terminator, the notification rules, closing,
// open failures and a device that goes away.
#include "serial/serialport.h"
#include "sim/ptypair.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {
// Collects what a data handler reads and how often it is called.
struct Recorder
{
    QList<QByteArray> reads;
    int calls = 0;
    QList<QByteArray> replies() const
    {
        QList<QByteArray> out;
        for (const auto &r : reads)
            if (!r.isEmpty())
                out << r;
        return out;
    }
};

// The CPU time this process has used so far, all its threads together.
qint64 processCpuNs()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000000000 + used.tv_nsec;
}

// Another program with the device open: one that reads it (cat), one with it open for reading
// and writing (a shell's `sleep 60 <> PORT`), one that asked to be its only user (a serial
// terminal).
constexpr char HoldOption[] = "--hold";
constexpr char HoldReading[] = "reading";
constexpr char HoldReadingWriting[] = "reading-writing";
constexpr char HoldExclusive[] = "exclusive";
constexpr char HeldLine[] = "held";

int holdDevice(const char *how, const char *path)
{
    const bool reading = qstrcmp(how, HoldReading) == 0;
    const int fd = ::open(path, (reading ? O_RDONLY : O_RDWR) | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || (qstrcmp(how, HoldExclusive) == 0 && ::ioctl(fd, TIOCEXCL) != 0))
        return 1;
    std::printf("%s\n", HeldLine);
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::close(fd);
    return 0;
}

// This program as a holder; it lets go when the test is done with it.
struct Holder : QProcess
{
    ~Holder() override
    {
        closeWriteChannel();
        waitForFinished();
    }
};

// Starts this program as a holder of `path`; null when it did not take the device.
std::unique_ptr<Holder> startHolder(const char *how, const QString &path)
{
    auto program = std::make_unique<Holder>();
    program->start(QCoreApplication::applicationFilePath(),
                   {QLatin1String(HoldOption), QLatin1String(how), path});
    if (!program->waitForReadyRead(10000) || !program->readAll().startsWith(HeldLine))
        return nullptr;
    return program;
}

QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}
} // namespace

class TstSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void enumerationsAndOwnership();
    void terminator_data();
    void terminator();
    void replyWaitsForTerminator();
    void switchingTerminatorHandsOutWaitingText();
    void rawReadsKeepEveryByte();
    void withoutHandlerBytesWait();
    void noRepeatedNotificationForPartialReply_data();
    void noRepeatedNotificationForPartialReply();
    void handlerThatPumpsEventsIsNotNested_data();
    void handlerThatPumpsEventsIsNotNested();
    void handlerMayCloseAndReopen();
    void closedPort();
    void openTwiceAndCloseTwiceChangeNothing();
    void openFailure_data();
    void openFailure();
    void heldPortIsNotOpenedTwice_data();
    void heldPortIsNotOpenedTwice();
    void lineSettersReconfigureOpenLine();
    void statusHookHearsTheLayer();
    void handlerErrorSilencesUntilReopened();
    void destroyingOpenPortSendsWhatWasWritten();
    void closeTransmitsPendingOutput_data();
    void closeTransmitsPendingOutput();
    void closeNeverBlocksAndIsBounded();
    void deviceDisappears();
    void deviceDisappearsWhileHandlerRuns();

private:
    void openWith(Recorder &rec, const QByteArray &endString);

    std::unique_ptr<vostrel::Pty> m_pty;
    std::unique_ptr<TSerialPort> m_port;
};

void TstSerialPort::init()
{
    m_pty = std::make_unique<vostrel::Pty>();
    m_port = std::make_unique<TSerialPort>();
    m_port->setDevice(m_pty->slavePath());
}

void TstSerialPort::cleanup()
{
    m_port.reset();
    m_pty.reset();
}

void TstSerialPort::openWith(Recorder &rec, const QByteArray &endString)
{
    m_port->setEndString(endString);
    m_port->setOnRxData([this, &rec](QObject *sender) {
        QCOMPARE(sender, m_port.get());
        ++rec.calls;
        rec.reads << m_port->ReadData();
    });
    m_port->Open();
    QVERIFY(m_port->Active());
}

void TstSerialPort::enumerationsAndOwnership()
{
    TSerialPort port;
    // A short text that names the layer and its version.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\S.* \d+\.\d+(\.\d+)?$)"))
                 .match(port.Version())
                 .hasMatch(),
             qPrintable(port.Version()));
    // A value stored with the owning window replaces it.
    port.setVersion(QStringLiteral("stored with the window"));
    QCOMPARE(port.Version(), QStringLiteral("stored with the window"));
    // The port owns its layer: the layer goes with the port.
    {
        auto owner = std::make_unique<TSerialPort>();
        const QPointer<TSerialLayer> layer = owner->SerialLayer();
        QVERIFY(layer);
        owner.reset();
        QVERIFY(layer.isNull());
    }

    QCOMPARE(baudRateValue(br___110), 110);
    QCOMPARE(baudRateValue(br_56000), 56000);
    QCOMPARE(baudRateValue(br921600), 921600);
    QCOMPARE(dataBitsValue(db8bits) * 1000 + dataBitsValue(db5bits), 8005);

    port.setFlowControl(fcXonXoff);
    QVERIFY(port.SoftwareFlow() && !port.HardwareFlow());
    port.setFlowControl(fcHardware);
    QVERIFY(!port.SoftwareFlow() && port.HardwareFlow());
}

void TstSerialPort::terminator_data()
{
    QTest::addColumn<QByteArray>("endString");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("replies");

    QTest::newRow("one reply") << QByteArray("%") << QList<QByteArray>{"#%"}
                               << QList<QByteArray>{"#"};
    QTest::newRow("two replies in one read")
        << QByteArray("%") << QList<QByteArray>{"#%#%"} << QList<QByteArray>{"#", "#"};
    QTest::newRow("split replies") << QByteArray("%") << QList<QByteArray>{"ab", "c%d", "e%"}
                                   << QList<QByteArray>{"abc", "de"};
    QTest::newRow("terminator split across reads")
        << QByteArray("\r\n") << QList<QByteArray>{"ok\r", "\nnext\r\n"}
        << QList<QByteArray>{"ok", "next"};
    QTest::newRow("empty replies and binary")
        << QByteArray("%") << QList<QByteArray>{QByteArray("%%\0\xff%", 5)}
        << QList<QByteArray>{QByteArray("\0\xff", 2)};
}

void TstSerialPort::terminator()
{
    QFETCH(QByteArray, endString);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, replies);

    Recorder rec;
    openWith(rec, endString);
    for (const auto &chunk : chunks) {
        const int before = rec.calls;
        m_pty->write(chunk);
        QTRY_VERIFY(rec.calls > before);
    }
    QTRY_COMPARE(rec.replies(), replies);
}

void TstSerialPort::replyWaitsForTerminator()
{
    Recorder rec;
    openWith(rec, "%");
    m_pty->write("#");
    QTRY_COMPARE(rec.calls, 1);
    QCOMPARE(rec.reads, QList<QByteArray>{QByteArray()});
    m_pty->write("%");
    QTRY_COMPARE(rec.calls, 2);
    QCOMPARE(rec.reads.last(), QByteArray("#"));
}

void TstSerialPort::switchingTerminatorHandsOutWaitingText()
{
    Recorder rec;
    openWith(rec, "%");
    m_pty->write("xy");
    QTRY_COMPARE(rec.calls, 1);
    m_port->setOnRxData({});
    m_port->setEndString({});
    QCOMPARE(m_port->ReadData(), QByteArray("xy"));
    QCOMPARE(m_port->ReadData(), QByteArray());
}

void TstSerialPort::rawReadsKeepEveryByte()
{
    Recorder rec;
    openWith(rec, {});
    QCOMPARE(m_port->ReadData(), QByteArray());
    const QByteArray bytes("\0a\0\xff%\r\n", 7);
    m_pty->write(bytes);
    QTRY_COMPARE(rec.reads.join(), bytes);
}

void TstSerialPort::withoutHandlerBytesWait()
{
    m_port->setEndString("%");
    m_port->Open();
    m_pty->write("ab");
    QTRY_COMPARE(m_port->SerialLayer()->unexamined(), qint64(2));
    Recorder rec;
    m_port->setOnRxData([&](QObject *) {
        ++rec.calls;
        rec.reads << m_port->ReadData();
    });
    QTest::qWait(20);
    QCOMPARE(rec.calls, 0);
    m_pty->write("c%");
    QTRY_COMPARE(rec.replies(), QList<QByteArray>{"abc"});
}

void TstSerialPort::noRepeatedNotificationForPartialReply_data()
{
    QTest::addColumn<bool>("handlerReads");
    QTest::newRow("handler reads") << true;
    QTest::newRow("handler ignores the data") << false;
}

void TstSerialPort::noRepeatedNotificationForPartialReply()
{
    QFETCH(bool, handlerReads);
    int calls = 0;
    QList<QByteArray> replies;
    m_port->setEndString("%");
    m_port->setOnRxData([&](QObject *) {
        ++calls;
        if (handlerReads)
            replies << m_port->ReadData();
    });
    m_port->Open();
    m_pty->write("abc");
    QTRY_COMPARE(calls, 1);
    // A busy loop would call the handler over and over while "abc" waits.
    QTest::qWait(100);
    QCOMPARE(calls, 1);
    m_pty->write("%");
    QTRY_COMPARE(calls, 2);
    if (handlerReads)
        QCOMPARE(replies, (QList<QByteArray>{"", "abc"}));
    else
        QCOMPARE(m_port->ReadData(), QByteArray("abc"));
}

void TstSerialPort::handlerThatPumpsEventsIsNotNested_data()
{
    QTest::addColumn<bool>("readFirst");
    QTest::newRow("reads, then waits") << true;
    QTest::newRow("waits before reading") << false;
}

void TstSerialPort::handlerThatPumpsEventsIsNotNested()
{
    QFETCH(bool, readFirst);
    int depth = 0;
    int maxDepth = 0;
    int calls = 0;
    QList<QByteArray> replies;
    m_port->setEndString("%");
    m_port->setOnRxData([&](QObject *) {
        maxDepth = qMax(maxDepth, ++depth);
        if (++calls > 1 || readFirst)
            replies << m_port->ReadData();
        if (calls == 1) {
            // As a modal message box would: a nested event loop while more replies arrive.
            m_pty->write("b%c");
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
            m_pty->write("%d%");
            QTest::qWait(50);
        }
        --depth;
    });
    m_port->Open();
    m_pty->write("a%");
    QTRY_COMPARE(replies, (QList<QByteArray>{"a", "b", "c", "d"}));
    QCOMPARE(maxDepth, 1);
}

void TstSerialPort::handlerMayCloseAndReopen()
{
    QList<QByteArray> replies;
    m_port->setEndString("%");
    m_port->setOnRxData([&](QObject *) {
        replies << m_port->ReadData();
        if (replies.size() == 1) {
            m_port->Close();
            QVERIFY(!m_port->Active());
            m_port->Open();
        }
    });
    m_port->Open();
    m_pty->write("a%lost");
    // The handler has reopened the port by the time its first reply is counted: what came after
    // "a%" went with the old opening, and "b%" is the first of the new one.
    QTRY_COMPARE(replies.size(), 1);
    m_pty->write("b%");
    QTRY_COMPARE(replies, (QList<QByteArray>{"a", "b"}));
}

void TstSerialPort::closedPort()
{
    QCOMPARE(m_port->WriteData("abc"), 3);
    QCOMPARE(m_port->WriteBuffer("abc", 3), 0);
    QCOMPARE(m_port->ClearToSend(), false);
    QCOMPARE(messageOf([&] { m_port->ReadData(); }),
             QStringLiteral("Serial Com Port Error: Error: can not read from a closed port."));
    m_port->Open();
    QCOMPARE(m_port->WriteData("xy"), 2);
    QCOMPARE(m_port->WriteBuffer("z", 1), 1);
    QCOMPARE(m_port->ClearToSend(), false); // a pseudo-terminal has no modem lines
    m_port->Close();
    QCOMPARE(m_pty->readAtLeast(3, 1000), QByteArray("xyz"));
}

void TstSerialPort::openTwiceAndCloseTwiceChangeNothing()
{
    m_port->Close();
    QVERIFY(!m_port->Active());
    m_port->setEndString("%");
    Recorder rec;
    openWith(rec, "%");
    m_pty->write("ab");
    QTRY_COMPARE(rec.calls, 1);
    m_port->setActive(true); // not reopened: the waiting text stays
    m_pty->write("%");
    QTRY_COMPARE(rec.replies(), QList<QByteArray>{"ab"});
    m_port->Close();
    m_port->Close();
    QVERIFY(!m_port->Active());
}

void TstSerialPort::openFailure_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::newRow("path") << "/nonexistent/ttyQ9"
                          << "Error: can not open device /nonexistent/ttyQ9";
    QTest::newRow("bare name") << "ttyNoSuchPort"
                               << "Error: can not open device /dev/ttyNoSuchPort";
    QTest::newRow("empty") << ""
                           << "Error: can not open device ";
}

void TstSerialPort::openFailure()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    m_port->setDevice(device);
    QCOMPARE(messageOf([&] { m_port->Open(); }), message);
    QVERIFY(!m_port->Active());
    QCOMPARE(m_port->Device(), device);
    // A later open tries again.
    m_port->setDevice(m_pty->slavePath());
    m_port->Open();
    QVERIFY(m_port->Active());
}

void TstSerialPort::heldPortIsNotOpenedTwice_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("throughLink");
    for (const char *holder : {"another updater", "an advisory lock", "a program reading it",
                               "a program reading and writing it", "a program in exclusive mode"}) {
        QTest::addRow("%s, same name", holder) << holder << false;
        QTest::addRow("%s, through a link", holder) << holder << true;
    }
}

// Another updater or program holds the device: whoever runs this (the superuser passes exclusive
// mode), whatever the other asked for and whatever name the device is given, a second user never
// gets the line, and the reason names the other program.
void TstSerialPort::heldPortIsNotOpenedTwice()
{
    QFETCH(QString, holder);
    QFETCH(bool, throughLink);
    const QString device = m_pty->slavePath();
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyLINK");
    QVERIFY(QFile::link(device, link));
    const QString name = throughLink ? link : device;
    TSerialPort updater;
    int locked = -1;
    std::unique_ptr<Holder> program;
    if (holder == "another updater") {
        updater.setDevice(device);
        updater.Open();
        QVERIFY(updater.Active());
    } else if (holder == "an advisory lock") {
        locked = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(locked >= 0);
        QCOMPARE(::flock(locked, LOCK_EX | LOCK_NB), 0);
    } else {
        // Holds the device by the other name, if any.
        program = startHolder(holder == "a program reading it"          ? HoldReading
                              : holder == "a program in exclusive mode" ? HoldExclusive
                                                                        : HoldReadingWriting,
                              throughLink ? device : link);
        QVERIFY(program);
    }

    m_port->setDevice(name);
    QCOMPARE(messageOf([&] { m_port->Open(); }),
             QStringLiteral("Error: can not open device ") + name);
    QVERIFY(!m_port->Active());
    const QString reason = m_port->SerialLayer()->openFailure();
    if (program)
        QCOMPARE(reason, QStringLiteral("busy: %1 is open in tst_serialport (pid %2); close it (or "
                                        "wait for it to end) and try again")
                             .arg(name)
                             .arg(program->processId()));
    else if (holder == "another updater")
        QCOMPARE(reason, QStringLiteral("busy: this program has %1 open already (as %2): give "
                                        "each device once")
                             .arg(name, device));
    else
        QVERIFY2(reason.startsWith("busy: another program holds " + name), qPrintable(reason));
    QCOMPARE(m_pty->readAvailable(), QByteArray());
    if (locked >= 0)
        ::close(locked);
}

void TstSerialPort::handlerErrorSilencesUntilReopened()
{
    QStringList errors;
    int calls = 0;
    m_port->setOnError([&](QObject *, const QString &reason) { errors << reason; });
    m_port->setOnRxData([&](QObject *) {
        ++calls;
        m_port->ReadData();
        throw std::runtime_error("boom");
    });
    m_port->Open();
    m_pty->write("a");
    QTRY_COMPARE(errors, QStringList{"Error: the data handler failed: boom"});
    QVERIFY(m_port->Active());
    m_pty->write("b");
    QTest::qWait(50);
    QCOMPARE(calls, 1);
    m_port->Close();
    m_port->Open();
    m_pty->write("c");
    QTRY_COMPARE(calls, 2);
}

void TstSerialPort::destroyingOpenPortSendsWhatWasWritten()
{
    m_port->Open();
    m_port->WriteData("bye");
    m_port.reset();
    QCOMPARE(m_pty->readAtLeast(3, 1000), QByteArray("bye"));
}

void TstSerialPort::lineSettersReconfigureOpenLine()
{
    // A pseudo-terminal keeps 8 data bits without parity whatever it is asked; speed and stop
    // bits show how the line is set.
    const auto line = [this] {
        termios tio{};
        const int fd = ::open(m_pty->slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (fd >= 0) {
            ::tcgetattr(fd, &tio);
            ::close(fd);
        }
        return tio;
    };
    // A port opened without settings runs the device's line.
    m_port->Open();
    termios tio = line();
    QCOMPARE(cfgetospeed(&tio), speed_t(B115200));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    m_port->setBaudRate(br__9600);
    m_port->setStopBits(sbTwo);
    tio = line();
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    // The handshake: XON/XOFF, RTS/CTS, none.
    const auto handshake = [&] {
        tio = line();
        return QByteArray((tio.c_iflag & IXON) && (tio.c_iflag & IXOFF) ? "XON/XOFF" : "") +
               QByteArray(tio.c_cflag & CRTSCTS ? "RTS/CTS" : "");
    };
    m_port->setFlowControl(fcXonXoff);
    QCOMPARE(handshake(), QByteArray("XON/XOFF"));
    m_port->setFlowControl(fcHardware);
    QCOMPARE(handshake(), QByteArray("RTS/CTS"));
    m_port->setFlowControl(fcNone);
    QCOMPARE(handshake(), QByteArray());
}

void TstSerialPort::statusHookHearsTheLayer()
{
    QStringList events; // each reason by its place in THookSerialReason, and its value
    QObject *sender = nullptr;
    m_port->setOnStatus([&](QObject *from, THookSerialReason reason, const QString &value) {
        sender = from;
        events << QStringLiteral("%1 %2").arg(int(reason)).arg(value).trimmed();
    });
    Recorder rec;
    // Only Open hands the hook to the layer.
    m_port->setActive(true);
    m_port->WriteData("-");
    m_port->Close();
    QVERIFY(events.isEmpty());
    openWith(rec, {});
    m_port->WriteData("abc");
    m_pty->write("x");
    QTRY_COMPARE(rec.reads.join(), QByteArray("x"));
    m_port->Close();
    const QString path = m_pty->slavePath();
    // Connect, a write of 3 bytes, data to read, a read of 1 byte, close.
    QCOMPARE(events, (QStringList{"1 " + path, "5 3", "2", "4 1", "0 " + path}));
    QCOMPARE(sender, m_port->SerialLayer());
}

void TstSerialPort::closeTransmitsPendingOutput_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("closed") << false;
    QTest::newRow("opened again at once, then written") << true;
}

void TstSerialPort::closeTransmitsPendingOutput()
{
    QFETCH(bool, reopen);
    // More than the pseudo-terminal holds: most of it is still queued in the port when Close
    // returns, and it leaves while the event loop turns and the peer reads.
    QByteArray payload(256 * 1024, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7 + i / 251);
    const QByteArray expected = reopen ? payload + "tail" : payload;
    QByteArray received;
    std::atomic<qsizetype> count{0};
    std::atomic<bool> stop{false};
    m_port->Open();
    const int master = m_pty->masterFd();
    std::thread peer([&] {
        char buf[4096];
        while (!stop.load() && count.load() < expected.size()) {
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, 10);
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                received.append(buf, n);
                count += n;
            }
        }
    });
    QCOMPARE(m_port->WriteBuffer(payload.constData(), qint32(payload.size())), int(payload.size()));
    m_port->Close();
    QVERIFY(!m_port->Active());
    QCOMPARE(messageOf([&] { m_port->ReadData(); }),
             QStringLiteral("Serial Com Port Error: Error: can not read from a closed port."));
    if (reopen) {
        m_port->Open();
        QVERIFY(m_port->Active());
        m_port->WriteData("tail");
    }
    QTRY_VERIFY_WITH_TIMEOUT(count.load() >= expected.size(), 20000);
    stop = true;
    peer.join();
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

namespace {
// True once every descriptor of the slave side is closed: the device has been released.
bool slaveReleased(int master)
{
    pollfd p{master, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}
} // namespace

void TstSerialPort::closeNeverBlocksAndIsBounded()
{
    // Nobody reads the other end: the output can never drain. Close returns at once, the event
    // loop keeps turning, and the device is released when the bound has passed.
    m_pty->holdSlave(false);
    m_port->SerialLayer()->setDrainTimeoutMs(300);
    m_port->Open();
    const QByteArray payload(1024 * 1024, 'z');
    QCOMPARE(m_port->WriteBuffer(payload.constData(), qint32(payload.size())), int(payload.size()));
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    m_port->Close();
    QVERIFY(!m_port->Active());
    QVERIFY(!slaveReleased(m_pty->masterFd()));
    QTRY_VERIFY(slaveReleased(m_pty->masterFd()));
    QVERIFY(ticks > 0);
}

void TstSerialPort::deviceDisappears()
{
    QStringList errors;
    bool activeInError = true;
    m_port->setOnError([&](QObject *sender, const QString &reason) {
        QCOMPARE(sender, m_port.get());
        activeInError = m_port->Active();
        errors << reason;
    });
    Recorder rec;
    openWith(rec, {});
    m_pty->write("x");
    QTRY_COMPARE(rec.reads.join(), QByteArray("x"));
    const QString path = m_pty->slavePath();
    QElapsedTimer wall;
    wall.start();
    const qint64 cpuBefore = processCpuNs();
    // The adapter is pulled out: the driver hangs the line up, and reads of it end at once with
    // nothing (Qt 6.7.1 and later report no error for that).
    m_pty.reset();
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first(),
             QStringLiteral("Serial Com Port Error: Error: the device was disconnected: ") + path);
    QVERIFY(!activeInError);
    QVERIFY(!m_port->Active());
    QCOMPARE(m_port->WriteBuffer("a", 1), 0);
    QTest::qWait(200);
    QCOMPARE(errors.size(), 1);
    // Neither the wait for the notice nor the time after it spins: a hung-up line is readable
    // without end, and a loop that keeps reading it would take a whole core.
    const qint64 cpu = processCpuNs() - cpuBefore;
    QVERIFY2(
        cpu * 2 < wall.nsecsElapsed(),
        qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpu / 1000000).arg(wall.elapsed())));
}

void TstSerialPort::deviceDisappearsWhileHandlerRuns()
{
    QStringList errors;
    m_port->setOnError([&](QObject *, const QString &reason) { errors << reason; });
    const QString path = m_pty->slavePath();
    bool closedInside = false;
    m_port->setOnRxData([&](QObject *) {
        m_pty.reset();
        // A message box is up while the adapter is pulled out.
        QTRY_VERIFY(!m_port->Active());
        closedInside = true;
        QVERIFY(errors.isEmpty()); // told after the handler, never in the middle of it
        m_port->ReadData();        // fails: the port has closed
    });
    m_port->Open();
    m_pty->write("x");
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY(closedInside);
    QCOMPARE(errors.first(),
             QStringLiteral("Serial Com Port Error: Error: the device was disconnected: ") + path);
    QVERIFY(!m_port->Active());
}

// Run as `tst_serialport --hold HOW PATH`, the test program is another program that holds a
// device until its standard input closes.
int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], HoldOption) == 0)
        return holdDevice(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TstSerialPort test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_serialport.moc"
