// The encrypted firmware file (.plv) in one place: the line cipher keyed once from the passphrase,
// the loader that reads a firmware file through it (encrypted, or plain where asked), and the
// encoder for whoever makes the files.
#pragma once

#include "firmware/hexloader.h"
#include "firmware/rc4cipher.h"

#include <QByteArray>

#include <functional>

namespace vostrel {

class PlvCodec
{
public:
    static constexpr char FileSuffix[] = ".plv";
    static constexpr char LineEnd[] = "\r\n";

    // Whether the next line of a file is encrypted; asked again for every line, so that a switch
    // the user flips while a file loads counts from the next line on.
    using Encrypted = std::function<bool()>;
    // The same answer for every line: a whole file encrypted, or a whole file plain.
    static Encrypted everyLine(bool encrypted);

    // A codec without a key: it loads plain files; an encrypted line fails with the cipher's
    // NotInitializedMessage until key() is called.
    PlvCodec() = default;
    // Keys the cipher as key() does.
    explicit PlvCodec(const QByteArray &passphrase);
    PlvCodec(const PlvCodec &) = delete;
    PlvCodec &operator=(const PlvCodec &) = delete;

    // Keys the cipher with the SHA-256 digest of the passphrase; the passphrase is not kept.
    // Throws CipherError when the cipher cannot be keyed.
    void key(const QByteArray &passphrase);
    // Wipes the key: no further file decrypts (for a program that reads one file per run).
    void burn();

    // Whether a file of this name is read as encrypted (its name ends in .plv, any case).
    static bool isPlvName(const QString &fileName);
    // Whether a file looks encrypted whatever its name: its first line is Base64 (whole groups
    // of four from its alphabet), not an Intel HEX record.
    static bool looksEncrypted(const QByteArray &content);

    // The cipher's permutation runs on from line to line, so every file starts again from the
    // permutation right after keying. restart() begins a new file for decryptLine/encryptLine;
    // loader() and encode() begin one themselves.
    void restart();
    QByteArray decryptLine(const QByteArray &line);
    QByteArray encryptLine(const QByteArray &plain);

    // The loader of one firmware file into image: every line the codec is asked to decrypt goes
    // through the cipher before the record checks, the others are read as plain Intel HEX. The
    // loader uses this codec: one file at a time.
    HexLoader loader(FirmwareImage &image, HexLoader::LogSink log = {},
                     Encrypted encrypted = everyLine(true));

    // Every non-empty line of an Intel HEX text (CR LF, LF or CR line ends), encrypted as a new
    // file; each line of the result ends with CR LF.
    QByteArray encode(const QByteArray &hex);

private:
    TRc4Cipher m_cipher;
};

} // namespace vostrel
