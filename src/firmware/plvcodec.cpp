/*
 * Encrypts and decrypts firmware lines with one cipher whose permutation carries over from line to
 * line. Lines must therefore be decrypted in the order they were encrypted, beginning from a
 * restart for each file. loader() and encode() share that state, so calling one halfway through
 * the other's file puts the remaining lines out of step.
 */
#include "firmware/plvcodec.h"

#include "firmware/sha256hash.h"

#include <algorithm>

namespace vostrel {

PlvCodec::PlvCodec(const QByteArray &passphrase)
{
    key(passphrase);
}

void PlvCodec::key(const QByteArray &passphrase)
{
    m_cipher.KeyFromPassphrase(passphrase, &TSha256Hash::create);
}

void PlvCodec::burn()
{
    m_cipher.Burn();
}

PlvCodec::Encrypted PlvCodec::everyLine(bool encrypted)
{
    return [encrypted] { return encrypted; };
}

bool PlvCodec::isPlvName(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(FileSuffix), Qt::CaseInsensitive);
}

bool PlvCodec::looksEncrypted(const QByteArray &content)
{
    const qsizetype end = content.indexOf('\n');
    const QByteArray first = content.left(end < 0 ? content.size() : end).trimmed();
    if (first.isEmpty() || first.size() % 4 != 0 || first.startsWith(HexLoader::StartCode))
        return false;
    return std::all_of(first.begin(), first.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
}

void PlvCodec::restart()
{
    m_cipher.Reset();
}

QByteArray PlvCodec::decryptLine(const QByteArray &line)
{
    return m_cipher.DecryptLine(line);
}

QByteArray PlvCodec::encryptLine(const QByteArray &plain)
{
    return m_cipher.EncryptLine(plain);
}

HexLoader PlvCodec::loader(FirmwareImage &image, HexLoader::LogSink log, Encrypted encrypted)
{
    restart();
    return HexLoader(
        image,
        [this, encrypted = std::move(encrypted)](const QByteArray &line) {
            // A plain line bypasses the cipher and leaves its permutation untouched, so it does
            // not shift the decryption of the encrypted lines after it.
            return encrypted() ? m_cipher.DecryptLine(line) : line;
        },
        std::move(log));
}

QByteArray PlvCodec::encode(const QByteArray &hex)
{
    restart();
    QByteArray plv;
    qsizetype from = 0;
    while (from < hex.size()) {
        qsizetype end = from;
        while (end < hex.size() && hex[end] != '\n' && hex[end] != '\r')
            ++end;
        // CR LF leaves an empty piece between its two characters, which is skipped: "A\r\nB" gives
        // the ranges 0 to 1, 2 to 2 (empty) and 3 to 4.
        if (end > from)
            plv += m_cipher.EncryptLine(hex.mid(from, end - from)) + LineEnd;
        from = end + 1;
    }
    return plv;
}

} // namespace vostrel
