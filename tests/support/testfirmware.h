// Firmware files for the tests, the demo and the benchmarks: the independent known-answer vectors
// of the .plv format, and plain Intel HEX files of random bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace vostrel::testfirmware {

// The vectors: four records (two data records, an extended-address record, the end-of-file
// record) and their .plv lines under VectorPassphrase, whose SHA-256 digest is VectorKeyHex.
inline constexpr char VectorPassphrase[] = "Kv7qe";
inline constexpr char VectorKeyHex[] =
    "8a903ea5fb1930acd03be6e45358bdc4a5ee7ab13b8a8711d50f514eb98d2dcb";
const QList<QByteArray> &vectorRecords();
const QList<QByteArray> &vectorLines();
// The same as files, every line ending in CR LF.
QByteArray vectorHexFile();
QByteArray vectorPlvFile();

// The .plv file of Intel HEX lines as the maker's tool writes it: each non-empty line encrypted
// under the build's passphrase, lines ending in CR LF.
QByteArray encryptedPlv(const QList<QByteArray> &hexLines);

// Something at `path` that a firmware file must never be: "fifo", a FIFO without a writer, whose
// opening blocks; "sparse", a regular file of 4 GiB made of holes (no disk space taken). Returns
// false when this system has no such thing (FIFOs on Windows).
bool makeNonFirmwareFile(const QString &path, const QString &kind);

} // namespace vostrel::testfirmware
