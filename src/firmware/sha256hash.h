// SHA-256 (FIPS 180-4) as the hash class of the firmware key derivation; QCryptographicHash does
// the work.
#pragma once

#include "firmware/hash.h"

#include <QCryptographicHash>

namespace vostrel {

class TSha256Hash : public THash
{
public:
    static constexpr int HashId = 28;
    static constexpr char HashAlgorithm[] = "SHA256";
    static constexpr int HashBits = 256;

    static std::unique_ptr<THash> create();

    int Id() const override { return HashId; }
    QString Algorithm() const override { return QString::fromLatin1(HashAlgorithm); }
    int HashSize() const override { return HashBits; }

    void Init() override;
    void Update(const QByteArray &bytes) override;
    QByteArray Final() override;
    void Burn() override;

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

} // namespace vostrel
