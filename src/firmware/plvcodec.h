// The encrypted firmware file (.plv) in one place: the line cipher keyed once from the passphrase,
// the loader that reads a .plv through it, and the encoder for whoever makes the files.
#pragma once

#include "firmware/hexloader.h"
#include "firmware/rc4cipher.h"

#include <QByteArray>

namespace vostrel {

class PlvCodec
{
public:
    static constexpr char FileSuffix[] = ".plv";
    static constexpr char LineEnd[] = "\r\n";

    // Keys the cipher with the SHA-256 digest of the passphrase; the passphrase is not kept.
    // Throws CipherError when the cipher cannot be keyed.
    explicit PlvCodec(const QByteArray &passphrase);
    PlvCodec(const PlvCodec &) = delete;
    PlvCodec &operator=(const PlvCodec &) = delete;

    // Whether a file of this name is read as encrypted (its name ends in .plv, any case).
    static bool isPlvName(const QString &fileName);

    // The cipher's permutation runs on from line to line, so every file starts again from the
    // permutation right after keying. restart() begins a new file for decryptLine/encryptLine;
    // loader() and encode() begin one themselves.
    void restart();
    QByteArray decryptLine(const QByteArray &line);
    QByteArray encryptLine(const QByteArray &plain);

    // A loader of one .plv file into image, decrypting each line before the record checks. The
    // loader uses this codec: one file at a time.
    HexLoader loader(FirmwareImage &image, HexLoader::LogSink log = {});

    // Every non-empty line of an Intel HEX text (CR LF, LF or CR line ends), encrypted as a new
    // file; each line of the result ends with CR LF.
    QByteArray encode(const QByteArray &hex);

private:
    TRc4Cipher m_cipher;
};

} // namespace vostrel
