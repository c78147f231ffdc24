/*
 * Converts between bytes and text through one alphabet: the encoder indexes it directly, the
 * decoder uses a reverse table built from it at compile time, so the two cannot drift apart. Both
 * size their output before filling it through a raw pointer, and the decoder then cuts off what
 * padding left unused.
 */
#include "firmware/base64.h"

#include <array>

namespace vostrel {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char Pad = '=';

constexpr std::array<quint8, 256> makeValues()
{
    // Zeroed first, so a character outside the alphabet, "=" included, reads as 0 just like "A".
    std::array<quint8, 256> values{};
    for (int k = 0; k < 64; ++k)
        values[static_cast<unsigned char>(Alphabet[k])] = static_cast<quint8>(k);
    return values;
}

constexpr std::array<quint8, 256> Values = makeValues();

} // namespace

QByteArray Base64Decode(const QByteArray &text)
{
    const qsizetype groups = text.size() / 4;
    QByteArray out(groups * 3, Qt::Uninitialized);
    char *o = out.data();
    const auto *p = reinterpret_cast<const unsigned char *>(text.constData());
    for (qsizetype g = 0; g < groups; ++g, p += 4) {
        const unsigned a = Values[p[0]];
        const unsigned b = Values[p[1]];
        const unsigned c = Values[p[2]];
        const unsigned d = Values[p[3]];
        *o++ = static_cast<char>((a * 4 + b / 16) & 0xFF);
        // Padding ends this group, not the loop. "TWE=" has values 19, 22, 4, 0: it gives 77, then
        // 353 & 0xFF = 97, and stops at the fourth character.
        if (p[2] == Pad)
            continue;
        *o++ = static_cast<char>((b * 16 + c / 4) & 0xFF);
        if (p[3] == Pad)
            continue;
        *o++ = static_cast<char>((c * 64 + d) & 0xFF);
    }
    out.truncate(o - out.constData());
    return out;
}

QByteArray Base64Encode(const QByteArray &bytes)
{
    // Rounded up to whole groups: 4 bytes take 8 characters.
    QByteArray out((bytes.size() + 2) / 3 * 4, Qt::Uninitialized);
    char *o = out.data();
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype left = bytes.size(); left > 0; p += 3, left -= 3) {
        const unsigned b0 = p[0];
        const unsigned b1 = left > 1 ? p[1] : 0;
        const unsigned b2 = left > 2 ? p[2] : 0;
        *o++ = Alphabet[b0 >> 2];
        *o++ = Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        *o++ = left > 1 ? Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : Pad;
        *o++ = left > 2 ? Alphabet[b2 & 0x3F] : Pad;
    }
    return out;
}

} // namespace vostrel
