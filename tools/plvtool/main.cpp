// plvtool: makes and reads .plv firmware files; see PlvTool::helpText().
#include "plvtool.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    vostrel::PlvTool tool(stdout, stderr);
    return tool.run(arguments);
}
