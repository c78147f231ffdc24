// RC4 as the firmware files use it: one permutation S that runs on from line to line, while the
// indices i and j start again at 0 for every line.
#pragma once

#include "firmware/cipher.h"

#include <array>

namespace vostrel {

class TRc4Cipher : public TCipher
{
public:
    static constexpr int CipherId = 19;
    static constexpr char CipherAlgorithm[] = "RC4";
    static constexpr int CipherMaxKeySize = 2048;

    using State = std::array<quint8, 256>;

    TRc4Cipher();
    ~TRc4Cipher() override;
    TRc4Cipher(const TRc4Cipher &) = delete;
    TRc4Cipher &operator=(const TRc4Cipher &) = delete;

    int Id() const override { return CipherId; }
    QString Algorithm() const override { return QString::fromLatin1(CipherAlgorithm); }
    int MaxKeySize() const override { return CipherMaxKeySize; }

    // Back to the permutation right after keying: the start of a new file under the same key.
    void Reset();
    void Burn() override;

    const State &S() const { return m_s; }
    const State &SavedS() const { return m_savedS; }

protected:
    void InitKey(const QByteArray &key) override;
    void Crypt(char *bytes, qsizetype count) override;

private:
    State m_s{};
    State m_savedS{};
};

} // namespace vostrel
