#include "firmware/firmwareimage.h"

#include <cstring>

namespace vostrel {

FirmwareImage::FirmwareImage() : m_firmwareBuffer(BufferBytes, '\0') {}

QByteArray FirmwareImage::bytes() const
{
    return m_firmwareBuffer.left(m_firmwareSize);
}

void FirmwareImage::setFirmwareSize(qint64 size)
{
    Q_ASSERT(size >= 0 && size <= BufferBytes);
    m_firmwareSize = size;
}

void FirmwareImage::write(qint64 index, const quint8 *data, qint64 count)
{
    Q_ASSERT(index >= 0 && count >= 0 && index + count <= BufferBytes);
    if (count > 0)
        std::memcpy(m_firmwareBuffer.data() + index, data, static_cast<size_t>(count));
}

void FirmwareImage::fill(qint64 from, qint64 to, quint8 value)
{
    Q_ASSERT(from >= 0 && from <= to && to <= BufferBytes);
    if (to > from)
        std::memset(m_firmwareBuffer.data() + from, value, static_cast<size_t>(to - from));
}

} // namespace vostrel
