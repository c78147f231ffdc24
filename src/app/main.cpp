// The updater program: one window that leads the user through a firmware update.
#include "app/qtdialogservice.h"
#include "app/unit_maj.h"

#include <QApplication>
#include <QIcon>

namespace {
const char *const ProgramIcon = ":/vostrel/vostrel-updater.png";
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QString::fromLatin1(ProgramIcon)));

    QtDialogService dialogs;
    TForm_Base Form_Base(dialogs);
    // A termination takes effect once control is back in the event loop; the window is not
    // closed on the way, so FormClose does not run.
    QObject::connect(
        &Form_Base, &TForm_Base::terminationRequested, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    if (Form_Base.isTerminationRequested())
        return 0;

    Form_Base.centreOnScreen();
    Form_Base.show();
    return app.exec();
}
