// Abstract message digest used to turn a passphrase into a cipher key.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace vostrel {

class THash
{
public:
    virtual ~THash() = default;

    virtual int Id() const = 0;
    virtual QString Algorithm() const = 0;
    // Digest size in bits.
    virtual int HashSize() const = 0;

    virtual void Init() = 0;
    virtual void Update(const QByteArray &bytes) = 0;
    // The digest of everything passed to Update since Init, HashSize() / 8 bytes.
    virtual QByteArray Final() = 0;
    // Wipes whatever the hash still holds of its input.
    virtual void Burn() = 0;
};

// A hash class: makes a fresh hash object of that class (for example &TSha256Hash::create).
using THashClass = std::unique_ptr<THash> (*)();

} // namespace vostrel
