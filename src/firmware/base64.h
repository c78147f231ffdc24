// Base64 as the firmware files use it: the lenient group-of-four decoding that existing .plv files
// rely on, and the RFC 4648 encoder (with "=" padding) that writes them.
#pragma once

#include <QByteArray>

namespace vostrel {

// Decodes whole groups of four characters; one to three characters behind the last whole group
// are ignored. A group whose third character is "=" gives one byte, one whose fourth is "=" gives
// two, any other group three. Characters outside the alphabet (and "=" in the first two places)
// count as 0: valid files never hold them and the record checks reject what they decode to.
QByteArray Base64Decode(const QByteArray &text);

// RFC 4648 Base64 with "=" padding and no line breaks.
QByteArray Base64Encode(const QByteArray &bytes);

} // namespace vostrel
