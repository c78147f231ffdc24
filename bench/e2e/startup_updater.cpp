// The updater program exactly as its entry starts it (src/app/main.cpp), with one addition: it
// reports its first painted window and ends there. Run with HOME set to a scratch folder, since
// the window creates its working folder in the user's profile folder.
#include "app/qtdialogservice.h"
#include "app/unit_maj.h"
#include "firstpaint.h"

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
    QObject::connect(
        &Form_Base, &TForm_Base::terminationRequested, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    if (Form_Base.isTerminationRequested())
        return 0;

    FirstPaint firstPaint;
    Form_Base.installEventFilter(&firstPaint);
    Form_Base.centreOnScreen();
    Form_Base.show();
    return app.exec();
}
