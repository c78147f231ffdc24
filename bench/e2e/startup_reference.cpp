// The smallest Qt widget program: one empty window of the updater's size. It reports its first
// painted window and ends there, like the updater in the start-up benchmark.
#include "firstpaint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(314, 149);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
