/*
 * Keeps one zeroed buffer that write and fill change in place, while a separately set size decides
 * how much of it is copied out.
 */
#include "firmware/firmwareimage.h"

#include <QCryptographicHash>

#include <cstring>
#include <new>

namespace vostrel {

QString FirmwareImage::sha256Of(const QByteArray &image)
{
    return QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

FirmwareImage::FirmwareImage() : m_storage(static_cast<char *>(std::calloc(BufferBytes, 1)))
{
    if (!m_storage)
        throw std::bad_alloc();
    // Wraps the storage without copying it, so later writes show through this view.
    m_firmwareBuffer = QByteArray::fromRawData(m_storage.get(), BufferBytes);
}

QByteArray FirmwareImage::bytes() const
{
    return QByteArray(m_storage.get(), m_firmwareSize);
}

void FirmwareImage::setFirmwareSize(qint64 size)
{
    Q_ASSERT(size >= 0 && size <= BufferBytes);
    m_firmwareSize = size;
}

void FirmwareImage::write(qint64 index, const quint8 *data, qint64 count)
{
    // Compiled out under QT_NO_DEBUG; a loader record ends at most at 65535 + 255 = 65790.
    Q_ASSERT(index >= 0 && count >= 0 && index + count <= BufferBytes);
    if (count > 0)
        std::memcpy(m_storage.get() + index, data, static_cast<size_t>(count));
}

void FirmwareImage::fill(qint64 from, qint64 to, quint8 value)
{
    Q_ASSERT(from >= 0 && from <= to && to <= BufferBytes);
    // The end is exclusive: data ending at 100 gets 28 bytes, 100 to 127.
    if (to > from)
        std::memset(m_storage.get() + from, value, static_cast<size_t>(to - from));
}

} // namespace vostrel
