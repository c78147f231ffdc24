#include "app/program.h"

#include "app/qtdialogservice.h"
#include "app/unit_maj.h"

#include <QApplication>
#include <QIcon>

namespace {
const char *const ProgramIcon = ":/vostrel/vostrel-updater.png";
// The installed desktop entry (com.palvo.VostrelUpdater.desktop), so that the desktop shows the
// window with the entry's name and icon.
const char *const DesktopFileName = "com.palvo.VostrelUpdater";
} // namespace

int runUpdater(QApplication &app, const std::function<void(TForm_Base &)> &beforeShow)
{
    app.setWindowIcon(QIcon(QString::fromLatin1(ProgramIcon)));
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
