/*
 * Builds firmware data for tests: fixed records and their encrypted lines, the same joined as
 * files, fresh encrypted files from given records, and paths that are no ordinary firmware file.
 * The vectors are constants that do not pass through the cipher here, so they can check it
 * independently.
 */
#include "testfirmware.h"

#include "buildsettings.h"
#include "firmware/rc4cipher.h"
#include "firmware/sha256hash.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace vostrel::testfirmware {

namespace {
constexpr char LineEnd[] = "\r\n";

QByteArray joined(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &line : lines)
        out += line + LineEnd;
    return out;
}
} // namespace

const QList<QByteArray> &vectorRecords()
{
    // The last byte of a record makes the sum of its bytes zero modulo 256: in the first, 10h and
    // the data's 78h add up to 88h, so it is 78h.
    static const QList<QByteArray> records = {
        ":10000000000102030405060708090A0B0C0D0E0F78",
        ":10001000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0",
        ":020000040000FA",
        ":00000001FF",
    };
    return records;
}

const QList<QByteArray> &vectorLines()
{
    static const QList<QByteArray> lines = {
        "J0JVcOhK6aqd5p8c27b4/Pf9Rpm3/omf5bQilJGGJvRhmkHiHvFP3ueXkw==",
        "nh2fKYopaM3k4lfo20lWQVdhlSrvPtC5fTmYJIPXPL4poUNm1+6fgieXVw==",
        "IBekLvF71AHQaTKYAarA",
        "t4ryXLlj/watjkc=",
    };
    return lines;
}

QByteArray vectorHexFile()
{
    return joined(vectorRecords());
}

QByteArray vectorPlvFile()
{
    return joined(vectorLines());
}

QByteArray encryptedPlv(const QList<QByteArray> &hexLines)
{
    TRc4Cipher cipher;
    // The key is set once, before the loop, and the same cipher object encrypts the lines in
    // order.
    cipher.KeyFromPassphrase(QByteArray(build::FirmwarePassphrase), &TSha256Hash::create);
    QByteArray plv;
    for (const QByteArray &line : hexLines)
        if (!line.trimmed().isEmpty())
            plv += cipher.EncryptLine(line.trimmed()) + "\r\n";
    return plv;
}

bool makeNonFirmwareFile(const QString &path, const QString &kind)
{
    if (kind == QLatin1String("fifo")) {
#if defined(Q_OS_UNIX)
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            throw std::runtime_error("cannot make a FIFO");
        return true;
#else
        return false;
#endif
    }
    if (kind == QLatin1String("sparse")) {
        QFile file(path);
        // Resizing writes no data, so the file gets its length of 4 GiB without filling the disk
        // where the file system supports holes.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(4LL * 1024 * 1024 * 1024))
            throw std::runtime_error("cannot make a sparse file");
        return true;
    }
    throw std::invalid_argument("no such kind of file");
}

} // namespace vostrel::testfirmware
