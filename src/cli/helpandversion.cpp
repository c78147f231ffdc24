#include "cli/helpandversion.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace vostrel {

namespace {
// Qt adds it beside the help option.
constexpr char HelpAllOption[] = "help-all";
} // namespace

HelpAndVersion::HelpAndVersion(QCommandLineParser &parser)
    : m_parser(parser), m_help(parser.addHelpOption()), m_version(parser.addVersionOption())
{}

HelpAndVersion::Asked HelpAndVersion::asked() const
{
    if (m_parser.isSet(m_help) || m_parser.isSet(QLatin1String(HelpAllOption)))
        return Asked::Help;
    if (m_parser.isSet(m_version))
        return Asked::Version;
    return Asked::Nothing;
}

std::optional<QString> HelpAndVersion::answer() const
{
    switch (asked()) {
    case Asked::Help:
        return m_parser.helpText();
    case Asked::Version:
        return QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() +
               u'\n';
    case Asked::Nothing:
        break;
    }
    return std::nullopt;
}

int HelpAndVersion::print(const QString &text)
{
    // On every system to standard output: Qt would show it in a message box on Windows when no
    // console is there (a script's pipe, a scheduled task), where nobody reads it.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace vostrel
