// What vostrel-demo was asked for on its command line.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vostrel {

struct DemoOptions
{
    bool automatic = false; // click for the person, answer the dialogs, report what happens
    bool fault = false;     // with a burst of NAKs and a lost ACK to show the recovery
    bool interrupt = false; // the adapter pulled out in the middle, then "Update device"
    QString screenshots;    // save a picture of each step in this folder; empty: none
    // The answer to a help or version option, to print instead of running; nothing else is done.
    std::optional<QString> answer;
    QString error; // what is wrong with the command line; nothing is done

    // Whether the arguments ask for a run without a person, before the application exists
    // (such a run needs no display).
    static bool asksAutomatic(int argc, char *argv[]);
    // Reads the command line (program name first).
    // `noDisplay`: there is no screen, so the demo clicks for the person anyway.
    static DemoOptions parse(const QStringList &arguments, bool noDisplay);
};

} // namespace vostrel
