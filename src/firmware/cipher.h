// Abstract line cipher of the firmware files: keyed once from a passphrase through a hash class,
// then turns Base64 lines into plain records (and back, for whoever makes the files).
#pragma once

#include "firmware/hash.h"

#include <QByteArray>
#include <QString>

namespace vostrel {

class TCipher
{
public:
    static constexpr char InvalidKeySizeMessage[] = "Invalid key size";
    static constexpr char NotInitializedMessage[] = "Cipher not initialized";
    static constexpr char HashMemoryMessage[] =
        "Unable to allocate sufficient memory for hash digest";

    virtual ~TCipher() = default;

    virtual int Id() const = 0;
    virtual QString Algorithm() const = 0;
    // Largest key in bits.
    virtual int MaxKeySize() const = 0;

    // The keyed flag.
    bool Initialized() const { return m_initialized; }

    // Keys the cipher with the digest of the passphrase's bytes, min(MaxKeySize, HashSize) bits of
    // it. Burns a keyed cipher first. Any failure in between, whatever its cause, is reported as
    // HashMemoryMessage.
    void KeyFromPassphrase(const QByteArray &passphrase, THashClass hashClass);

    // Keys the cipher with the first sizeBits bits of key. Throws InvalidKeySizeMessage for a size
    // of 0, one that is not a multiple of 4, one above MaxKeySize or one longer than the key.
    void Init(const QByteArray &key, int sizeBits);

    // Decodes one Base64 line and decrypts it with the running cipher state. Throws
    // NotInitializedMessage while the cipher is not keyed, also for an empty line.
    QByteArray DecryptLine(const QByteArray &line);

    // The inverse of DecryptLine: encrypts one plain record and writes it as Base64 with padding.
    QByteArray EncryptLine(const QByteArray &plain);

    // Wipes the key state and clears the keyed flag.
    virtual void Burn();

protected:
    virtual void InitKey(const QByteArray &key) = 0;
    // Encrypts or decrypts bytes in place, moving the cipher state on.
    virtual void Crypt(char *bytes, qsizetype count) = 0;

private:
    bool m_initialized = false;
};

} // namespace vostrel
