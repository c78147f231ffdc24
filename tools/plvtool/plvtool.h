// The command-line companion for makers and service technicians: makes and reads .plv firmware
// files and builds the image exactly as the updater's loader does.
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

    // Runs one command line (without the program name); writes to out and err.
    PlvTool(std::FILE *out, std::FILE *err);
    int run(const QStringList &arguments);

    static QString helpText();

private:
    int encode(const QString &in, const QString &out);
    int decode(const QString &in, const QString &out);
    enum class Direction { Encode, Decode };
    int convertLines(const QString &in, const QString &out, Direction direction);
    int loadImage(const QString &in, const QString *out);

    QByteArray passphrase() const;
    void print(std::FILE *stream, const QString &line);

    std::FILE *m_out;
    std::FILE *m_err;
    bool m_encrypted = false;
    QString m_passphraseFile;
    QByteArray m_passphrase;
};

} // namespace vostrel
