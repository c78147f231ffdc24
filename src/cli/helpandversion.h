// The help and version options that every program here takes, answered alike: any help option
// (-h, --help, --help-all; -? on Windows) gives the help, and -v or --version the program's name
// and version, on standard output with status 0, and the program does nothing else: it opens no
// port, downloads nothing and writes no file, whatever else the command line asks for.
#pragma once

#include <QCommandLineOption>
#include <QString>

#include <optional>

class QCommandLineParser;

namespace vostrel {

class HelpAndVersion
{
public:
    enum class Asked { Nothing, Help, Version };

    // Adds the options to `parser`, which outlives this, before it reads the command line.
    explicit HelpAndVersion(QCommandLineParser &parser);

    // After the parser has read the command line: which answer it asks for. Qt's --help-all is
    // the help too (it would add Qt's own options, such as -platform, which nobody gives these
    // programs).
    Asked asked() const;
    // The text of that answer; none when nothing was asked.
    std::optional<QString> answer() const;

    // Writes `text` whole to standard output; the program's status after an answer.
    static int print(const QString &text);

private:
    QCommandLineParser &m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
};

} // namespace vostrel
