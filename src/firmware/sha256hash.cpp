/*
 * Feeds bytes to one QCryptographicHash; Final() resets it after taking the digest, so the next
 * message starts empty even without Init().
 */
#include "firmware/sha256hash.h"

namespace vostrel {

std::unique_ptr<THash> TSha256Hash::create()
{
    return std::make_unique<TSha256Hash>();
}

void TSha256Hash::Init()
{
    m_hash.reset();
}

void TSha256Hash::Update(const QByteArray &bytes)
{
    m_hash.addData(bytes);
}

QByteArray TSha256Hash::Final()
{
    QByteArray digest = m_hash.result();
    m_hash.reset();
    return digest;
}

void TSha256Hash::Burn()
{
    m_hash.reset();
}

} // namespace vostrel
