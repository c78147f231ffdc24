// The maker's side of the Intel HEX record: writes one record line as the loader reads it.
#pragma once

#include <QByteArray>

namespace vostrel {

inline constexpr quint8 HexDataRecord = 0x00;
inline constexpr char HexEndOfFileRecord[] = ":00000001FF";

// ":" + count + address + type + data + checksum, upper-case digits, no line end.
QByteArray HexRecordLine(quint8 type, quint16 address, const QByteArray &data);

} // namespace vostrel
