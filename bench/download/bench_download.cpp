// The window against hostile firmware servers: what a download that failed (or was given up)
// still costs the window afterwards.
//
//   bench_download window [--after S] [KIND ...]
//                             for each KIND (default: all), a window whose firmware address is a
//                             server of that kind, in a process of its own; one click on "Ready
//                             to update !", then, from the window's failure message on, S seconds
//                             (default 10) of the window's event loop: the CPU time the window's
//                             process spent in them, how much its resident memory grew, and when
//                             the server saw the connection close
//   bench_download serve KIND the server alone (what `window` starts): prints "port N", then
//                             "closed BYTES" whenever a connection ends
//
// Kinds: headers (header lines without end), header-line (one header line without end),
// status-line (a status line without end), chunk-extension (a chunk size line without end),
// trailers (trailer lines without end), interim (interim answers without end), body (a body
// without end), deflate (a compressed body of 64 MiB of zeros, 64 KiB on the wire).
#include "app/dialogservice.h"
#include "app/unit_maj.h"
#include "net/networkmodule.h"
#include "sim/loopbackhttpserver.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const QString FilePath = QStringLiteral("/uploads/181025/vostrel.plv");
constexpr auto DefaultAfter = 10s;
// The window gives up a silent server after this (90 s in the product): the servers here that
// keep Qt from reporting anything fail by it.
constexpr auto StallTimeout = 5s;
constexpr auto FailureTimeout = 120s;
constexpr auto SampleEvery = 100ms;
constexpr qint64 DeflatedZeros = 64 * 1024 * 1024;

struct Kind
{
    const char *name;
    std::function<void(vostrel::LoopbackHttpServer &)> route;
};

const QByteArray Ok = "HTTP/1.1 200 OK\r\n";
const QByteArray Chunked = Ok + "Transfer-Encoding: chunked\r\n\r\n";

QByteArray deflatedZeros()
{
    // qCompress writes the length in 4 bytes, then a zlib stream: what "deflate" names.
    return qCompress(QByteArray(DeflatedZeros, '\0'), 9).mid(4);
}

const std::vector<Kind> &kinds()
{
    using vostrel::LoopbackHttpServer;
    static const std::vector<Kind> all = {
        {"headers",
         [](LoopbackHttpServer &s) {
             s.repeatForEver(FilePath, Ok, "X-Filler: " + QByteArray(52, 'a') + "\r\n");
         }},
        {"header-line",
         [](LoopbackHttpServer &s) { s.repeatForEver(FilePath, Ok + "X-Filler: ", "a"); }},
        {"status-line",
         [](LoopbackHttpServer &s) { s.repeatForEver(FilePath, "HTTP/1.1 200 ", "O"); }},
        {"chunk-extension",
         [](LoopbackHttpServer &s) { s.repeatForEver(FilePath, Chunked + "10;x=", "a"); }},
        {"trailers",
         [](LoopbackHttpServer &s) {
             s.repeatForEver(FilePath, Chunked + "0\r\n", "X-Trailer: aaaa\r\n");
         }},
        {"interim",
         [](LoopbackHttpServer &s) {
             s.repeatForEver(FilePath, {},
                             "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n");
         }},
        {"body", [](LoopbackHttpServer &s) { s.serveEndless(FilePath); }},
        {"deflate",
         [](LoopbackHttpServer &s) {
             const QByteArray body = deflatedZeros();
             s.serveRaw(FilePath, Ok + "Content-Encoding: deflate\r\nContent-Length: " +
                                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
         }},
    };
    return all;
}

const Kind *kindNamed(const QByteArray &name)
{
    for (const Kind &kind : kinds())
        if (name == kind.name)
            return &kind;
    return nullptr;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Runs the event loop until `done` holds or the time is up; true when it holds.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout,
              const std::function<void()> &tick = {})
{
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        QEventLoop loop;
        QTimer::singleShot(SampleEvery, &loop, &QEventLoop::quit);
        loop.exec();
        if (tick)
            tick();
    }
    return true;
}

// Notes the first message the window shows and why; every dialog is answered at once.
class NotingDialogs : public DialogService
{
public:
    void showMessage(QWidget *, const QString &text, const QString &detail) override
    {
        if (shown)
            return;
        shown = text;
        why = detail;
    }
    ErrorChoice reportError(QWidget *, const QString &text) override
    {
        showMessage(nullptr, text, {});
        return ErrorChoice::GoOn;
    }
    QString openFile(QWidget *, const OpenDialogSettings &) override { return {}; }
    bool askYesNo(QWidget *, const QString &) override { return false; }
    std::optional<QString> shown;
    QString why;
};

int serve(const Kind &kind)
{
    vostrel::LoopbackHttpServer server;
    kind.route(server);
    QObject::connect(&server, &vostrel::LoopbackHttpServer::connectionClosed, [](qint64 bytes) {
        std::printf("closed %lld\n", static_cast<long long>(bytes));
        std::fflush(stdout);
    });
    std::printf("port %u\n", server.port());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Row
{
    double failedAfterS = -1;
    QString message;
    double cpuAfterS = 0;
    double residentGrowthMiB = 0; // largest growth over the failure's level
    double closedAfterS = -1;     // -1: still open at the end
};

std::optional<Row> measure(const Kind &kind, std::chrono::milliseconds after)
{
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("serve"), QString::fromLatin1(kind.name)});
    if (!server.waitForReadyRead(10000))
        return std::nullopt;
    const QByteArray first = server.readLine().trimmed();
    if (!first.startsWith("port "))
        return std::nullopt;
    const int port = first.mid(5).toInt();

    QTemporaryDir profile;
    FormSetup setup;
    const QString folder = profile.path();
    setup.profileFolder = [folder] { return folder; };
    setup.firmwareUrl = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(FilePath));
    setup.downloadStallTimeout = StallTimeout;
    NotingDialogs dialogs;
    TForm_Base window(dialogs, vostrel::networkmodule::downloads(), setup);
    window.show();
    const Clock::time_point click = Clock::now();
    window.findChild<QPushButton *>(QStringLiteral("Button_Ready"))->click();

    bool closed = false;
    const auto readServer = [&] {
        while (server.canReadLine())
            if (server.readLine().startsWith("closed "))
                closed = true;
    };
    Row row;
    if (!runUntil([&] { return dialogs.shown.has_value(); },
                  std::chrono::duration_cast<std::chrono::milliseconds>(FailureTimeout),
                  readServer))
        return std::nullopt;
    const Clock::time_point failed = Clock::now();
    row.failedAfterS = std::chrono::duration<double>(failed - click).count();
    // The window's reason where it gives one, else its message.
    row.message =
        dialogs.why.isEmpty() ? dialogs.shown->split(QLatin1Char('\r')).first() : dialogs.why;
    const double cpuAtFailure = cpuSeconds();
    const qint64 residentAtFailure = residentBytes();
    qint64 peak = residentAtFailure;
    runUntil([] { return false; }, after,
             [&] {
                 readServer();
                 if (closed && row.closedAfterS < 0)
                     row.closedAfterS =
                         std::chrono::duration<double>(Clock::now() - failed).count();
                 peak = std::max(peak, residentBytes());
             });
    row.cpuAfterS = cpuSeconds() - cpuAtFailure;
    row.residentGrowthMiB = double(peak - residentAtFailure) / (1024 * 1024);
    server.kill();
    server.waitForFinished();
    return row;
}

int benchWindow(const QList<QByteArray> &names, std::chrono::milliseconds after)
{
    std::printf("after the failure: %.0f s of the window's event loop (stall timeout %lld s)\n",
                std::chrono::duration<double>(after).count(),
                static_cast<long long>(StallTimeout.count()));
    std::printf("%-16s %9s %10s %12s %12s  %s\n", "server", "failed", "CPU after", "memory +",
                "closed after", "the window's reason");
    int status = 0;
    for (const QByteArray &name : names) {
        const Kind *kind = kindNamed(name);
        const std::optional<Row> row = kind ? measure(*kind, after) : std::nullopt;
        if (!row) {
            std::printf("%-16s (no result)\n", name.constData());
            status = 1;
            continue;
        }
        const QByteArray closed = row->closedAfterS < 0
                                      ? QByteArray("still open")
                                      : QByteArray::number(row->closedAfterS, 'f', 1) + " s";
        std::printf("%-16s %7.1f s %8.2f s %8.1f MiB %12s  %s\n", name.constData(),
                    row->failedAfterS, row->cpuAfterS, row->residentGrowthMiB, closed.constData(),
                    qPrintable(row->message));
        std::fflush(stdout);
    }
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "serve" && argc == 3) {
        QCoreApplication app(argc, argv);
        const Kind *kind = kindNamed(argv[2]);
        return kind ? serve(*kind) : 2;
    }
    if (mode != "window") {
        std::fprintf(stderr, "usage: bench_download window [--after S] [KIND ...] | serve KIND\n");
        return 2;
    }
    std::chrono::milliseconds after = DefaultAfter;
    QList<QByteArray> names;
    for (int k = 2; k < argc; ++k) {
        if (QByteArray(argv[k]) == "--after" && k + 1 < argc)
            after = std::chrono::milliseconds(qint64(1000 * atof(argv[++k])));
        else
            names.append(argv[k]);
    }
    if (names.isEmpty())
        for (const Kind &kind : kinds())
            names.append(kind.name);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return benchWindow(names, after);
}
