#include "app/program.h"

#include "app/qtdialogservice.h"
#include "app/unit_maj.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

namespace {
const char *const ProgramIcon = ":/vostrel/vostrel-updater.png";
const char *const ProgramIconFormat = "png";
// The installed desktop entry (com.palvo.VostrelUpdater.desktop), so that the desktop shows the
// window with the entry's name and icon.
const char *const DesktopFileName = "com.palvo.VostrelUpdater";
} // namespace

int runUpdater(QApplication &app, const std::function<void(TForm_Base &)> &beforeShow)
{
    // The icon is read by Qt's own PNG reader, named; a reader left to find the format offers the
    // file to every image-format plugin first, loading each of them at start.
    QImageReader reader(QString::fromLatin1(ProgramIcon), ProgramIconFormat);
    reader.setAutoDetectImageFormat(false);
    app.setWindowIcon(QIcon(QPixmap::fromImage(reader.read())));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));

    QtDialogService dialogs;
    TForm_Base Form_Base(dialogs);
    // A termination takes effect once control is back in the event loop; the window is not
    // closed on the way, so FormClose does not run.
    QObject::connect(
        &Form_Base, &TForm_Base::terminationRequested, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    if (Form_Base.isTerminationRequested())
        return 0;

    if (beforeShow)
        beforeShow(Form_Base);
    Form_Base.centreOnScreen();
    Form_Base.show();
    return app.exec();
}
