// The updater program exactly as its entry starts it, with one addition: it reports its first
// painted window and ends there. Run with HOME set to a scratch folder, since the window creates
// its working folder in the user's profile folder.
#include "app/program.h"
#include "app/unit_maj.h"
#include "firstpaint.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FirstPaint firstPaint;
    return runUpdater(app,
                      [&firstPaint](TForm_Base &form) { form.installEventFilter(&firstPaint); });
}
