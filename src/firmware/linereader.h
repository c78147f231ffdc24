// Reads the lines of a firmware file as raw bytes: a line ends at CR LF, LF or CR, no text codec
// touches a byte, and a line longer than the limit costs no more memory than the limit.
#pragma once

#include <QByteArray>

class QIODevice;

namespace vostrel {

class LineReader
{
public:
    // A line is kept up to maxLineBytes bytes; the rest of a longer line is skipped up to its end.
    explicit LineReader(QIODevice &device, qsizetype maxLineBytes = DefaultMaxLineBytes);

    // Longer than any record in either form: a valid record has at most 521 characters, its
    // Base64 line at most 696, and any line of 4 x 522 characters or more decodes to more than
    // 521 bytes. Being a multiple of 4, a cut keeps the Base64 groups whole.
    static constexpr qsizetype DefaultMaxLineBytes = 4096;

    // True while another line can be read (the file is not at its end).
    bool atEnd();
    // Reads the next line without its line end. Returns false at the end of the file.
    // Throws std::runtime_error when the device reports a read error.
    bool readLine(QByteArray &line);
    // Whether the last line read was longer than the limit (and so was cut).
    bool lastLineTruncated() const { return m_truncated; }

private:
    bool fillBuffer();

    QIODevice &m_device;
    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_truncated = false;
};

} // namespace vostrel
