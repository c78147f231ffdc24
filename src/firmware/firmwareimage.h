// The flat firmware image that the bootloader receives: a 1 MiB buffer indexed by the 16-bit HEX
// address, and the number of its bytes that make up the image.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <memory>

namespace vostrel {

class FirmwareImage
{
public:
    static constexpr qint64 BufferBytes = 1024 * 1024;
    static constexpr qint64 BlockBytes = 128;

    // The buffer starts zeroed; loads never clear it.
    FirmwareImage();
    FirmwareImage(const FirmwareImage &) = delete;
    FirmwareImage &operator=(const FirmwareImage &) = delete;

    const QByteArray &FirmwareBuffer() const { return m_firmwareBuffer; }
    qint64 FirmwareSize() const { return m_firmwareSize; }

    // The image as sent: a copy of the first FirmwareSize bytes of the buffer.
    QByteArray bytes() const;
    // FirmwareSize / BlockBytes: the number of blocks of a filled image.
    qint64 blockCount() const { return m_firmwareSize / BlockBytes; }
    // The SHA-256 of an image as sent (the filled image, not the file it came from), in lower-case
    // hexadecimal: what a release pins and the traceability log records.
    static QString sha256Of(const QByteArray &image);

    void setFirmwareSize(qint64 size);
    // Copies count bytes to the buffer at index; the caller keeps index + count within
    // BufferBytes.
    void write(qint64 index, const quint8 *data, qint64 count);
    void fill(qint64 from, qint64 to, quint8 value);

private:
    struct Free
    {
        void operator()(char *p) const { std::free(p); }
    };
    // Zeroed by calloc, so only the pages a load writes are ever touched: a run pays for the
    // image it builds, not for the whole megabyte.
    std::unique_ptr<char, Free> m_storage;
    // A read-only view of m_storage.
    QByteArray m_firmwareBuffer;
    qint64 m_firmwareSize = 0;
};

} // namespace vostrel
