// The flat firmware image that the bootloader receives: a 1 MiB buffer indexed by the 16-bit HEX
// address, and the number of its bytes that make up the image.
#pragma once

#include <QByteArray>

namespace vostrel {

class FirmwareImage
{
public:
    static constexpr qint64 BufferBytes = 1024 * 1024;
    static constexpr qint64 BlockBytes = 128;

    // The buffer starts zeroed; loads never clear it.
    FirmwareImage();

    const QByteArray &FirmwareBuffer() const { return m_firmwareBuffer; }
    qint64 FirmwareSize() const { return m_firmwareSize; }

    // The image as sent: the first FirmwareSize bytes of the buffer.
    QByteArray bytes() const;
    // FirmwareSize / BlockBytes: the number of blocks of a filled image.
    qint64 blockCount() const { return m_firmwareSize / BlockBytes; }

    void setFirmwareSize(qint64 size);
    // Copies count bytes to the buffer at index; the caller keeps index + count within
    // BufferBytes.
    void write(qint64 index, const quint8 *data, qint64 count);
    void fill(qint64 from, qint64 to, quint8 value);

private:
    QByteArray m_firmwareBuffer;
    qint64 m_firmwareSize = 0;
};

} // namespace vostrel
