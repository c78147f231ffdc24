// The command-line companion for makers and service technicians: makes and reads .plv firmware
// files and builds the image exactly as the updater's loader does, with its checks and its words.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace vostrel {

class PlvTool
{
public:
    enum ExitCode { Success = 0, FailedChecks = 1, UsageOrIoError = 2 };

    static constexpr char ProgramName[] = "plvtool";

    // Writes to out and err.
    PlvTool(std::FILE *out, std::FILE *err);
    // Runs one command line, the program's name first.
    int run(const QStringList &arguments);

private:
    enum class Direction { Encode, Decode };
    int convertLines(const QString &in, const QString &out, Direction direction);
    int loadImage(const QString &in, const QString *out);
    void refuseSameFile(const QString &in, const QString &out) const;

    void print(std::FILE *stream, const QString &line);
    void warn(const QString &message);

    std::FILE *m_out;
    std::FILE *m_err;
    bool m_encrypted = false;
    bool m_strict = false;
    bool m_passphraseGiven = false;
    QByteArray m_passphrase;
};

} // namespace vostrel
