// libFuzzer target: the .plv line cipher and its Base64 rules alone. Any bytes, read as Base64
// lines, decrypt without a fault; a line encrypted and decrypted again from the same cipher state
// is the line it was; and the canonical Base64 of any bytes decodes back to them.
#include "firmware/base64.h"
#include "firmware/plvcodec.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

using namespace vostrel;

namespace {

constexpr char Passphrase[] = "Kv7qe";

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Keyed once for the whole run; every input starts again from the keyed state.
    static PlvCodec reader(Passphrase);
    static PlvCodec maker(Passphrase);
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    reader.restart();
    for (const QByteArray &line : bytes.split('\n'))
        reader.decryptLine(line);

    check(Base64Decode(Base64Encode(bytes)) == bytes);

    maker.restart();
    reader.restart();
    check(reader.decryptLine(maker.encryptLine(bytes)) == bytes);
    return 0;
}
