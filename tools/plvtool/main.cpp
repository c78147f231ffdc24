// plvtool: makes and reads .plv firmware files; see its --help.
#include "plvtool.h"

#include "buildsettings.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // The command-line parser takes the program's name and version from the application.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(vostrel::PlvTool::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(vostrel::build::Version));
    vostrel::PlvTool tool(stdout, stderr);
    return tool.run(QCoreApplication::arguments());
}
