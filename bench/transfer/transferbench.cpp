/*
 * Times one XMODEM transfer of a reproducible random image to a device behind a port and compares
 * it with the least time the wire and the answer latency allow. runOnPort() picks one of three
 * routes: the device link, QSerialPort alone or RawLine. Each returns the seconds the transfer
 * took, or nothing with the reason in failure. The first two run a local event loop that their
 * handlers end, while the raw route blocks in its own calls.
 */
#include "transferbench.h"

#include "protocol/wire.h"
#include "protocol/xmodemsender.h"
#include "rawline.h"
#include "update/devicelink.h"
#include "update/linetrace.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <stdexcept>

namespace vostrel::transferbench {

namespace {
// The device behind the port waits in its bootloader: the probe goes unanswered this long before
// the session wakes it (the product waits 2 s; the transfer's time starts at the "C" either way).
constexpr std::chrono::milliseconds ProbeWait{200};
constexpr int WakeUpIntervalMs = 500;
// Bounds the raw route only, at about 20 x 500 ms = 10 s of waking; the Qt route repeats its
// wake-up until the start request or TransferLimitMs.
constexpr int MaxWakeups = 20;
constexpr int TransferLimitMs = 120000;

} // namespace

std::optional<double> throughDeviceLink(const QString &port, const QByteArray &image,
                                        QString &failure, LineTrace *trace)
{
    DeviceSessionConfig config;
    config.probeAnswerTimeout = ProbeWait;
    DeviceLink link(config);
    link.setTrace(trace);
    link.setImage(image);
    QElapsedTimer clock;
    std::optional<double> seconds;
    QEventLoop loop;
    // The first report of zero blocks done starts the clock; the isValid() check keeps a repeated
    // zero from restarting it.
    QObject::connect(&link, &DeviceLink::progressChanged, &link, [&](int done, int) {
        if (done == 0 && !clock.isValid())
            clock.start();
    });
    QObject::connect(&link, &DeviceLink::finished, &link, [&](const session::Finished &outcome) {
        if (outcome.succeeded() && clock.isValid())
            seconds = double(clock.nsecsElapsed()) / 1e9;
        else
            failure = outcome.reason;
        loop.quit();
    });
    // The loop is the timer's context, so when the function returns earlier the pending shot is
    // dropped and never touches the locals it captured.
    QTimer::singleShot(TransferLimitMs, &loop, [&] {
        failure = QStringLiteral("no outcome in time");
        loop.quit();
    });
    link.updateDevice(DevicePort::resolve(port));
    loop.exec();
    return seconds;
}

namespace {

// Qt's serial port alone: the sender answers its readyRead, timed the same way.
std::optional<double> throughQSerialPort(const QString &port, const QByteArray &image,
                                         QString &failure)
{
    QSerialPort serial(port);
    serial.setBaudRate(Baud);
    if (!serial.open(QIODevice::ReadWrite)) {
        failure = serial.errorString();
        return std::nullopt;
    }
    XmodemSender sender(image);
    QEventLoop loop;
    QTimer answer; // the sender's answer timeout
    answer.setSingleShot(true);
    QTimer wakeUp;
    QElapsedTimer clock;
    const auto send = [&](const QByteArray &bytes) {
        if (!bytes.isEmpty()) {
            // What arrived before the send answers nothing.
            serial.clear(QSerialPort::Input);
            serial.write(bytes);
            // write() only queues the bytes, so this timeout also covers their way over the wire.
            // An empty reply leaves the running timer alone.
            answer.start(sender.timeoutMs());
        }
        if (!sender.isRunning() && clock.isValid())
            loop.quit();
    };
    QObject::connect(&serial, &QSerialPort::readyRead, &loop, [&] {
        const QByteArray bytes = serial.readAll();
        // A valid clock also marks the transfer as started: until then a read is only checked for
        // the start request, afterwards it goes to the sender.
        if (clock.isValid()) {
            send(sender.onBytes(bytes, WakeTimer::now()));
        } else if (bytes == QByteArray(1, wire::StartRequest)) {
            // Stopped before the first block goes out, so that no wake-up falls into the transfer.
            // Only a lone start request gets here; a read that holds anything more is dropped and
            // the waking goes on.
            wakeUp.stop();
            clock.start();
            send(sender.start(WakeTimer::now()));
        }
    });
    QObject::connect(&answer, &QTimer::timeout, &loop,
                     [&] { send(sender.onTimeout(WakeTimer::now())); });
    QObject::connect(&wakeUp, &QTimer::timeout, &loop, [&] { serial.write(wire::WakeUp); });
    QTimer::singleShot(TransferLimitMs, &loop, &QEventLoop::quit);
    serial.write(wire::WakeUp);
    wakeUp.start(WakeUpIntervalMs);
    loop.exec();
    if (sender.state() != XmodemSender::State::Succeeded) {
        failure = clock.isValid() ? sender.failureText()
                                  : QStringLiteral("the bootloader never asked for the firmware");
        return std::nullopt;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

// The system's own serial calls, timed the same way.
std::optional<double> throughRawLine(const QString &port, const QByteArray &image, QString &failure)
{
    try {
        RawLine line(port);
        if (!line.waitForStart(WakeUpIntervalMs, MaxWakeups)) {
            failure = QStringLiteral("the bootloader never asked for the firmware");
            return std::nullopt;
        }
        // Built before the clock starts, so constructing the sender is not part of the time.
        XmodemSender sender(image);
        QElapsedTimer clock;
        clock.start();
        line.run(sender);
        if (sender.state() != XmodemSender::State::Succeeded) {
            failure = sender.failureText();
            return std::nullopt;
        }
        return double(clock.nsecsElapsed()) / 1e9;
    } catch (const std::runtime_error &error) {
        failure = QString::fromUtf8(error.what());
        return std::nullopt;
    }
}
} // namespace

double wireSeconds(qint64 bytes)
{
    return double(bytes) * BitsPerByte / Baud;
}

double wireBound()
{
    // 512 blocks of 133 bytes with a one-byte answer each, plus 2 for EOT and its answer, make
    // 68610 bytes, or about 5.956 s.
    return wireSeconds(qint64(Blocks) * (wire::BlockSize + 1) + 2);
}

QByteArray makeImage(int blocks)
{
    QByteArray image(qsizetype(blocks) * wire::BlockDataSize, 0);
    // The fixed seed gives the same bytes on every run, so the printed SHA-256 stays comparable
    // between runs and routes.
    QRandomGenerator random(512);
    for (char &c : image)
        c = char(random.bounded(256));
    return image;
}

int runOnPort(const QString &port, Path path, int latencyMs)
{
    const QByteArray image = makeImage();
    QString failure;
    const std::optional<double> seconds =
        path == Path::Ours ? throughDeviceLink(port, image, failure)
        : path == Path::Qt ? throughQSerialPort(port, image, failure)
                           : throughRawLine(port, image, failure);
    const char *name = path == Path::Ours ? "ours" : path == Path::Qt ? "qt" : "raw";
    if (!seconds) {
        std::printf("%-4s -> %s: FAILED: %s\n", name, qPrintable(port), qPrintable(failure));
        return 1;
    }
    // The floor of a stop-and-wait sender: the wire and one answer latency per block and EOT.
    const double floor = wireBound() + (Blocks + 1) * latencyMs / 1000.0;
    // At 16 ms latency the floor is 5.956 + 513 x 0.016 = 14.164 s; a run of 14.676 s is then
    // 1.000 ms per block over it, a ratio of 1.036. latencyMs only enters this sum and sets
    // nothing on the device, so it has to match the latency the device really has.
    std::printf("%-4s -> %s, latency %2d ms: %6.3f s  bound+latency %6.3f s  ratio %.3f  "
                "over it per block %.3f ms  sha256 %s\n",
                name, qPrintable(port), latencyMs, *seconds, floor, *seconds / floor,
                (*seconds - floor) * 1000 / Blocks,
                QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex().constData());
    return 0;
}

} // namespace vostrel::transferbench
