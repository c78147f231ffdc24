// plvtool: makes and reads .plv firmware files; see PlvTool::helpText().
#include "plvtool.h"

int main(int argc, char *argv[])
{
    // No QCoreApplication: the tool needs no event loop, and starting without one keeps a run
    // as short as the work it does.
    QStringList arguments;
    for (int k = 1; k < argc; ++k)
        arguments.append(QString::fromLocal8Bit(argv[k]));
    vostrel::PlvTool tool(stdout, stderr);
    return tool.run(arguments);
}
