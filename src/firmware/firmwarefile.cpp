#include "firmware/firmwarefile.h"

#include <QFile>
#include <QFileInfo>

namespace vostrel {

namespace {
// Bytes of one .plv line for a record of `dataBytes` data bytes: the record's 2N + 11 characters
// in Base64, and CR LF.
constexpr qint64 plvLineBytes(qint64 dataBytes)
{
    return 4 * ((2 * dataBytes + 11 + 2) / 3) + 2;
}
static_assert(plvLineBytes(16) == 62);
static_assert(FirmwareFile::MaxImageBytes * plvLineBytes(1) < FirmwareFile::MaxFileBytes);

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}
} // namespace

void FirmwareFile::checkUsable(const QString &path)
{
    const QFileInfo info(path);
    // A file that is not there is left to the opening, which says so in the system's words.
    if (!info.exists())
        return;
    if (!info.isFile())
        throw Unusable(QString::fromLatin1(NotRegularText).arg(path));
    if (info.size() > MaxFileBytes)
        throw Unusable(QString::fromLatin1(TooLargeText)
                           .arg(path, QString::number(info.size()), QString::number(MaxFileBytes)));
}

std::unique_ptr<QFile> FirmwareFile::open(const QString &path)
{
    checkUsable(path);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw std::runtime_error(file->errorString().toStdString());
    return file;
}

QByteArray FirmwareFile::readAll(const QString &path)
{
    const std::unique_ptr<QFile> file = open(path);
    QByteArray bytes(MaxFileBytes + 1, Qt::Uninitialized);
    qint64 total = 0;
    while (total < bytes.size()) {
        const qint64 n = file->read(bytes.data() + total, bytes.size() - total);
        if (n < 0)
            throw std::runtime_error(
                QString::fromLatin1(ReadErrorText).arg(path, file->errorString()).toStdString());
        if (n == 0)
            break;
        total += n;
    }
    if (total > MaxFileBytes)
        throw Unusable(QString::fromLatin1(TooLargeText)
                           .arg(path, QString::number(total), QString::number(MaxFileBytes)));
    bytes.truncate(total);
    return bytes;
}

QByteArray FirmwareFile::readPassphrase(const QString &path)
{
    if (QFileInfo(path).isDir())
        throw Unusable(QString::fromLatin1(PassphraseFolderText).arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Unusable(QString::fromLatin1(PassphraseOpenText).arg(path, file.errorString()));
    // One byte over the bound tells a line that is too long from one that just fits.
    QByteArray line;
    char c = 0;
    while (line.size() <= MaxPassphraseBytes) {
        const qint64 n = file.read(&c, 1);
        if (n < 0)
            throw Unusable(QString::fromLatin1(PassphraseOpenText).arg(path, file.errorString()));
        if (n == 0 || isLineEnd(c))
            break;
        line += c;
    }
    if (line.size() > MaxPassphraseBytes)
        throw Unusable(QString::fromLatin1(PassphraseTooLongText)
                           .arg(path, QString::number(MaxPassphraseBytes)));
    if (line.isEmpty())
        throw Unusable(QString::fromLatin1(PassphraseEmptyText).arg(path));
    return line;
}

} // namespace vostrel
