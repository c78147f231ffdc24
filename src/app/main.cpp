// The updater program: one window that leads the user through a firmware update.
#include "app/program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const UpdaterOptions options = answerHelpAndVersion(argc, argv);
    QApplication app(argc, argv);
    return runUpdater(app, {}, options);
}
