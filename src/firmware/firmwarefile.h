// Firmware and passphrase files as the user names them: only a regular file of at most the size of
// the largest valid firmware file is read, and a passphrase file only up to its first line, so a
// FIFO, a device such as /dev/zero or a file of gigabytes is refused at once instead of read for
// ever.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

class QFile;

namespace vostrel {

class FirmwareFile
{
public:
    // A file refused before it is read, or a passphrase file without a usable first line; the
    // message names the file and says why.
    class Unusable : public std::runtime_error
    {
    public:
        explicit Unusable(const QString &message) : std::runtime_error(message.toStdString()) {}
    };

    // The largest image: a data record of 255 bytes at address 0xFFFF, filled up to whole 128-byte
    // blocks (514 blocks).
    static constexpr qint64 MaxImageBytes = 65792;
    // The longest valid firmware file. The longest way to write the largest image once is one data
    // byte per record: 13 characters of record, 20 in Base64, CR LF, so 22 bytes a line and
    // 65,792 x 22 = 1,447,424 bytes. The bound leaves some 650 KB over that for extended-address
    // and end-of-file records and any other lines the loader skips.
    static constexpr qint64 MaxFileBytes = 2 * 1024 * 1024;
    // A passphrase is a short line; its file is read no further than this.
    static constexpr qint64 MaxPassphraseBytes = 1024;

    static constexpr char NotRegularText[] = "%1 is not a regular file";
    static constexpr char TooLargeText[] =
        "%1 has %2 bytes, more than any firmware file can have (%3)";
    static constexpr char ReadErrorText[] = "cannot read %1: %2";
    static constexpr char PassphraseOpenText[] = "cannot open passphrase file %1: %2";
    static constexpr char PassphraseFolderText[] = "passphrase file %1 is a folder, not a file";
    static constexpr char PassphraseEmptyText[] = "passphrase file %1 is empty";
    static constexpr char PassphraseTooLongText[] =
        "the first line of passphrase file %1 is longer than %2 bytes: no passphrase";

    // Throws Unusable when `path` exists and is not a regular file (after following links), or
    // is larger than MaxFileBytes. Looks at the file's metadata only: a FIFO is never opened.
    static void checkUsable(const QString &path);
    // Opens a usable firmware file for reading. Throws Unusable, or std::runtime_error with the
    // system's text when it cannot be opened.
    static std::unique_ptr<QFile> open(const QString &path);
    // The whole content of a usable firmware file, never more than MaxFileBytes (a file that grows
    // while it is read is refused too). Throws as open(), and std::runtime_error on a read error.
    static QByteArray readAll(const QString &path);

    // The first line of a passphrase file (ended by CR, LF or the end of the file). A pipe works;
    // a folder, a file that cannot be opened or read, an empty first line and a line longer than
    // MaxPassphraseBytes are refused (Unusable).
    static QByteArray readPassphrase(const QString &path);
};

} // namespace vostrel
