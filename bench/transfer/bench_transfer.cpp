// Transfer speed of the acknowledged XMODEM-CRC sender.
//
//   bench_transfer            a 512-block image to the simulated device on a pty paced like a
//                             115200 baud 8N1 line, at two USB adapter latencies, against the
//                             bound the wire sets and the original fixed 80 ms pacing; and lrzsz
//                             sx versus our sender into lrzsz rx (POSIX systems); and the whole
//                             update through the product's device link with and without the
//                             line's trace, in turns, and the trace's size (512 and 514 blocks)
//   bench_transfer port PORT ours|qt|raw LATENCY_MS
//                             the same image to a device waiting in its bootloader behind PORT,
//                             through the product's serial path, Qt's serial port alone or the
//                             system's own calls, next to the wire bound plus one latency per
//                             block (bench/windows/run.sh runs it on Linux and as a Windows program
//                             under wine)
#include "transferbench.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

int main(int argc, char *argv[])
{
    using vostrel::transferbench::Path;
    if (argc == 5 && std::strcmp(argv[1], "port") == 0) {
        const std::map<std::string, Path> paths{
            {"ours", Path::Ours}, {"qt", Path::Qt}, {"raw", Path::Raw}};
        const auto path = paths.find(argv[3]);
        if (path != paths.end()) {
            QCoreApplication app(argc, argv);
            return vostrel::transferbench::runOnPort(QString::fromLocal8Bit(argv[2]), path->second,
                                                     std::atoi(argv[4]));
        }
    }
#ifdef Q_OS_WIN
    if (argc == 1) {
        std::fprintf(stderr, "bench_transfer: the local runs need pseudo-terminals (POSIX)\n");
        return 2;
    }
#else
    if (argc == 1) {
        // The device link's runs turn an event loop.
        QCoreApplication app(argc, argv);
        return vostrel::transferbench::runLocal();
    }
#endif
    std::fprintf(stderr,
                 "usage: bench_transfer | bench_transfer port PORT ours|qt|raw LATENCY_MS\n");
    return 2;
}
