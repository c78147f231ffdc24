#include "app/program.h"

#include "app/qtdialogservice.h"
#include "app/unit_maj.h"
#include "cli/helpandversion.h"
#include "net/networkmodule.h"
#include "update/linetrace.h"

#include "buildsettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include <memory>

namespace {
const char *const ProgramIcon = ":/vostrel/vostrel-updater.png";
const char *const ProgramIconFormat = "png";
// The installed desktop entry (com.palvo.VostrelUpdater.desktop), so that the desktop shows the
// window with the entry's name and icon.
const char *const DesktopFileName = "com.palvo.VostrelUpdater";
const char *const ProgramName = "vostrel-updater";
const char *const ProgramDescription =
    "The Vostrel Firmware Updater: one window that leads through the update of a Vostrel "
    "device's firmware over its USB serial adapter. Its one option is --trace FILE; vostrel-flash "
    "updates from the command line.";
const char *const TraceDescription =
    "Append every byte on the serial line and the line's events to <FILE>, as JSON lines (the "
    "trace to send when an update fails on a device).";
const char *const TraceValue = "FILE";
// The trace's bound in the window, as vostrel-flash's default.
constexpr int TraceMaxMiB = vostrel::LineTrace::DefaultMaxMiB;
// The trace asked for could not be opened: the window does not open.
constexpr int ExitTraceFailed = 2;
} // namespace

UpdaterOptions answerHelpAndVersion(int argc, char *argv[])
{
    // The usual start has no arguments and needs nothing of this.
    if (argc < 2)
        return {};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vostrel::build::Version));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(ProgramDescription));
    const vostrel::HelpAndVersion answers(parser);
    const QCommandLineOption trace(QStringLiteral("trace"), QString::fromLatin1(TraceDescription),
                                   QString::fromLatin1(TraceValue));
    parser.addOption(trace);
    // Anything else (Qt's own -platform, -style ...) is left to the application.
    parser.parse(QCoreApplication::arguments());
    // Qt's own way for a window program: a message box on Windows, where it has no console.
    switch (answers.asked()) {
    case vostrel::HelpAndVersion::Asked::Help:
        parser.showHelp(0);
    case vostrel::HelpAndVersion::Asked::Version:
        parser.showVersion();
    case vostrel::HelpAndVersion::Asked::Nothing:
        break;
    }
    return {parser.value(trace), QCoreApplication::arguments()};
}

int runUpdater(QApplication &app, const std::function<void(TForm_Base &)> &beforeShow,
               const UpdaterOptions &options)
{
    // The icon is read by Qt's own PNG reader, named; a reader left to find the format offers the
    // file to every image-format plugin first, loading each of them at start.
    QImageReader reader(QString::fromLatin1(ProgramIcon), ProgramIconFormat);
    reader.setAutoDetectImageFormat(false);
    app.setWindowIcon(QIcon(QPixmap::fromImage(reader.read())));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));

    QtDialogService dialogs;
    // Before the window, which writes to it until its link is gone.
    std::unique_ptr<vostrel::LineTrace> trace;
    if (!options.trace.isEmpty()) {
        try {
            trace = std::make_unique<vostrel::LineTrace>(
                options.trace, TraceMaxMiB, QString::fromLatin1(ProgramName),
                QString::fromLatin1(vostrel::build::Version), options.arguments);
        } catch (const vostrel::LineTrace::Error &e) {
            // The owner asked for the trace to send it: an update without it is not what was
            // asked for.
            dialogs.showMessage(nullptr, QString::fromUtf8(e.what()), {});
            return ExitTraceFailed;
        }
    }
    // The downloads of the network module, loaded by the first one.
    TForm_Base Form_Base(dialogs, vostrel::networkmodule::downloads());
    // A termination takes effect once control is back in the event loop; the window is not
    // closed on the way, so FormClose does not run.
    QObject::connect(
        &Form_Base, &TForm_Base::terminationRequested, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    if (Form_Base.isTerminationRequested())
        return 0;
    Form_Base.setTrace(trace.get());

    if (beforeShow)
        beforeShow(Form_Base);
    Form_Base.centreOnScreen();
    Form_Base.show();
    return app.exec();
}
