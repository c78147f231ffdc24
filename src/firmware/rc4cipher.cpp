#include "firmware/rc4cipher.h"

#include <utility>

namespace vostrel {

TRc4Cipher::TRc4Cipher() = default;

TRc4Cipher::~TRc4Cipher()
{
    Burn();
}

void TRc4Cipher::InitKey(const QByteArray &key)
{
    const auto *k = reinterpret_cast<const quint8 *>(key.constData());
    const qsizetype keyLength = key.size();
    for (int n = 0; n < 256; ++n)
        m_s[n] = static_cast<quint8>(n);
    quint8 j = 0;
    for (int n = 0; n < 256; ++n) {
        j = static_cast<quint8>(j + m_s[n] + k[n % keyLength]);
        std::swap(m_s[n], m_s[j]);
    }
    m_savedS = m_s;
}

void TRc4Cipher::Crypt(char *bytes, qsizetype count)
{
    // The files were made with i and j restarting at 0 on every line while S runs on; a single
    // RC4 stream over the whole file would not decrypt them.
    quint8 i = 0;
    quint8 j = 0;
    for (qsizetype n = 0; n < count; ++n) {
        i = static_cast<quint8>(i + 1);
        j = static_cast<quint8>(j + m_s[i]);
        std::swap(m_s[i], m_s[j]);
        bytes[n] = static_cast<char>(static_cast<quint8>(bytes[n]) ^
                                     m_s[static_cast<quint8>(m_s[i] + m_s[j])]);
    }
}

void TRc4Cipher::Reset()
{
    m_s = m_savedS;
}

void TRc4Cipher::Burn()
{
    m_s.fill(0xFF);
    m_savedS.fill(0xFF);
    TCipher::Burn();
}

} // namespace vostrel
