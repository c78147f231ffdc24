// Loads the content of a firmware file into the image and judges it the way every program here
// does, in the same words: the loader's checks (and what a first line that fails them may mean: a
// wrong passphrase, an encrypted file read as plain, a web page instead of the file), a file cut
// short before its end-of-file record, an empty image that is never sent, data under extended
// addresses that are ignored (an error where the user asks for strictness). Also the rules of
// which file is read as encrypted and when a passphrase file goes unused.
#pragma once

#include "firmware/firmwareimage.h"
#include "firmware/hexloader.h"
#include "firmware/plvcodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vostrel {

class FirmwareCheck
{
public:
    enum class Verdict {
        // The image is built and may be sent; warnings() may say more.
        Loaded,
        // A line failed the loader's checks, or the end-of-file record is missing.
        FailedChecks,
        // The file holds no data record: there is nothing to send.
        Empty,
        // Data under an extended address, refused because the user asked for strictness.
        Strict,
    };

    struct Options
    {
        // Whether each line is decrypted before the loader checks it; asked again for every line.
        PlvCodec::Encrypted encrypted = PlvCodec::everyLine(false);
        // The content came from a web server: a web page is named as such.
        bool fromServer = false;
        // A file that looks encrypted is told to be read with the command-line option that does.
        bool offerEncryptedOption = false;
        // Data under an extended address is refused instead of warned about.
        bool strict = false;
    };

    static constexpr char EmptyImageText[] =
        "%1 holds no data record: the image is empty, and an empty image is never sent";
    static constexpr char WebPageText[] =
        "the server sent a web page (HTML) for %1, not a firmware file";
    static constexpr char StrictText[] = "%1: %2; --strict refuses such a file";
    // Said of a file read as encrypted whose first line failed: that line decrypted to noise.
    static constexpr char WrongPassphraseHint[] =
        "; a wrong passphrase gives this too, as does a file that is not encrypted";
    // Said of a plain file that failed its first line and looks like a .plv file.
    static constexpr char LooksEncryptedHint[] =
        "; it looks encrypted (its first line is Base64, not Intel HEX)";
    static constexpr char EncryptedOptionHint[] = ": --encrypted reads it so";
    // Said of a file whose records stop before the end-of-file record.
    static constexpr char CutShortHint[] =
        ": the file is cut short, or was not written whole (its last record must be :00000001FF)";
    static constexpr char PassphraseUnusedText[] =
        "--passphrase-file is not used: %1 is read as plain Intel HEX (--encrypted reads it as "
        "encrypted)";

    // The rule of the command-line tools: a file (or a URL's path) whose name ends in .plv is
    // read as encrypted, and anything with --encrypted; the rest as plain Intel HEX.
    static bool readsAsEncrypted(const QString &name, bool encryptedOption);
    // The warning of a passphrase file given for a file read as plain, or an empty text when the
    // passphrase is used (or none was given).
    static QString passphraseUnused(const QString &name, bool encrypted, bool passphraseGiven);
    // Whether a body is a web page (HTML), judged by its first bytes.
    static bool looksLikeWebPage(const QByteArray &content);

    // Loads through `codec` into `image`; both must outlive this object.
    FirmwareCheck(PlvCodec &codec, FirmwareImage &image);

    // Loads `content`, named `name` in the log and in the reasons; `log` receives the loader's
    // lines. Errors of the cipher propagate (CipherError).
    Verdict load(const QByteArray &content, const QString &name, const Options &options,
                 const HexLoader::LogSink &log = {});

    // Why the file is not sent (after any verdict but Loaded): the file, its failed check and
    // what that may mean.
    const QString &reason() const { return m_reason; }
    // After FailedChecks: the line and its first error, and what that may mean ("; a wrong
    // passphrase gives this too, ..."), for a tool that words the failure its own way.
    qint64 failedLine() const { return m_failedLine; }
    const QString &firstError() const { return m_firstError; }
    const QString &hint() const { return m_hint; }
    // What is worth knowing about a file that loaded (ExtendedAddressWarning).
    const QStringList &warnings() const { return m_warnings; }
    // After Loaded: the image's blocks.
    qint64 blocks() const { return m_blocks; }

private:
    QString hintFor(const HexLoader &loader, const QByteArray &content,
                    const Options &options) const;

    PlvCodec &m_codec;
    FirmwareImage &m_image;
    QString m_reason;
    qint64 m_failedLine = 0;
    QString m_firstError;
    QString m_hint;
    QStringList m_warnings;
    qint64 m_blocks = 0;
};

} // namespace vostrel
