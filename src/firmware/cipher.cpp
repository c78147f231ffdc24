/*
 * Sets a cipher's key and passes whole lines through it, with Base64 as the text form around the
 * raw bytes that Crypt changes in place. Init, called directly or through KeyFromPassphrase, must
 * succeed before a line is processed, and a new key burns the old one first.
 */
#include "firmware/cipher.h"

#include "firmware/base64.h"
#include "firmware/ciphererror.h"

#include <algorithm>

namespace vostrel {

void TCipher::KeyFromPassphrase(const QByteArray &passphrase, THashClass hashClass)
{
    if (m_initialized)
        Burn();
    QByteArray digest;
    try {
        std::unique_ptr<THash> hash = hashClass ? hashClass() : nullptr;
        if (!hash)
            throw CipherError(HashMemoryMessage);
        hash->Init();
        hash->Update(passphrase);
        digest = hash->Final();
        // A 160-bit hash under a 128-bit maximum gives 128, so InitKey gets the digest's first 16
        // bytes.
        const int sizeBits = std::min(MaxKeySize(), hash->HashSize());
        hash->Burn();
        Init(digest, sizeBits);
        digest.fill(char(0xFF));
    } catch (...) {
        digest.fill(char(0xFF));
        // Even a key size that Init refused reaches the caller as this message.
        throw CipherError(HashMemoryMessage);
    }
}

void TCipher::Init(const QByteArray &key, int sizeBits)
{
    if (sizeBits <= 0 || sizeBits % 4 != 0 || sizeBits > MaxKeySize() ||
        (sizeBits + 7) / 8 > key.size())
        throw CipherError(InvalidKeySizeMessage);
    if (m_initialized)
        Burn();
    InitKey(key.left((sizeBits + 7) / 8));
    // Set last, so an InitKey that throws leaves the cipher unusable.
    m_initialized = true;
}

QByteArray TCipher::DecryptLine(const QByteArray &line)
{
    QByteArray bytes = Base64Decode(line);
    if (!m_initialized)
        throw CipherError(NotInitializedMessage);
    if (!bytes.isEmpty())
        Crypt(bytes.data(), bytes.size());
    return bytes;
}

QByteArray TCipher::EncryptLine(const QByteArray &plain)
{
    if (!m_initialized)
        throw CipherError(NotInitializedMessage);
    QByteArray bytes = plain;
    if (!bytes.isEmpty())
        Crypt(bytes.data(), bytes.size());
    return Base64Encode(bytes);
}

void TCipher::Burn()
{
    m_initialized = false;
}

} // namespace vostrel
