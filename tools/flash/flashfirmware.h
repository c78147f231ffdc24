// The firmware that vostrel-flash sends: read from a file or a downloaded body and built into the
// image with the window's own loader, decrypting .plv files under the build's passphrase.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

class QIODevice;

namespace vostrel {

class FlashFirmware
{
public:
    // A firmware that cannot be had: the message says what and why, for standard error.
    class Error : public std::runtime_error
    {
    public:
        explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    };

    // Whether a file (or the path of a URL) holds the encrypted format, by its name.
    static bool isEncryptedName(const QString &name);
    // The passphrase held in the first line of `path`. Throws Error.
    static QByteArray passphraseFromFile(const QString &path);

    // The image (whole 128-byte blocks) built from the lines of `device`; `name` names the
    // source in messages. Throws Error when a line fails the loader's checks or reading fails.
    static QByteArray load(QIODevice &device, const QString &name, bool encrypted,
                           const QByteArray &passphrase);
    static QByteArray loadFile(const QString &path, bool encrypted, const QByteArray &passphrase);
    static QByteArray loadBytes(const QByteArray &bytes, const QString &name, bool encrypted,
                                const QByteArray &passphrase);
};

} // namespace vostrel
