#include "firmware/hexloader.h"

#include "firmware/hexdigits.h"
#include "firmware/linereader.h"

#include <stdexcept>

namespace vostrel {

namespace {
// Count, two address bytes, type and checksum around the data bytes.
constexpr int RecordOverheadBytes = 5;
constexpr int RecordOverheadChars = 2 * RecordOverheadBytes + 1;
} // namespace

HexLoader::HexLoader(FirmwareImage &image, LineFilter filter, LogSink log)
    : m_image(image), m_filter(std::move(filter)), m_log(std::move(log))
{}

void HexLoader::log(const char *text, qint64 number)
{
    if (m_log)
        m_log(QString::fromLatin1(text) + QString::number(number));
}

QString HexLoader::failureReason(const QString &name) const
{
    QString reason = QString::fromLatin1(ChecksFailedText).arg(name, QString::number(m_failedLine));
    if (!m_firstError.isEmpty())
        reason += QStringLiteral(" (%1)").arg(m_firstError);
    return reason;
}

void HexLoader::logError(const char *text, qint64 number)
{
    if (m_firstError.isEmpty())
        m_firstError = QString::fromLatin1(text + qstrlen(LogMarker)) + QString::number(number);
    log(text, number);
}

bool HexLoader::load(QIODevice &device, const QString &fileNameForLog)
{
    m_failure = Failure::None;
    m_failedLine = 0;
    m_firstError.clear();
    m_blocks = 0;
    m_fillBytes = 0;
    m_lastRecordType = -1;
    m_extendedBase = 0;
    m_extendedAddressIgnored = false;
    m_image.setFirmwareSize(0);
    if (m_log)
        m_log(QString::fromLatin1(LoadingFileText) + fileNameForLog);

    LineReader reader(device);
    QByteArray raw;
    qint64 lineNumber = 0;
    while (reader.readLine(raw)) {
        const bool truncated = reader.lastLineTruncated();
        const QByteArray line = m_filter ? m_filter(raw) : raw;
        ++lineNumber;
        if (!checkLine(line, truncated, lineNumber)) {
            m_failure = Failure::RecordCheck;
            m_failedLine = lineNumber;
            return false;
        }
    }
    // A file read to its end without its end-of-file record last is cut short: a body that
    // ended at a line boundary when the server closed, a copy broken off. Its image would be
    // flashed as if whole.
    if (m_lastRecordType != EndOfFileRecordType) {
        m_failure = Failure::EndOfFileMissing;
        m_failedLine = lineNumber + 1;
        logError(EndOfFileErrorText, m_failedLine);
        return false;
    }

    const qint64 end = m_image.FirmwareSize();
    m_blocks = (end + FirmwareImage::BlockBytes - 1) / FirmwareImage::BlockBytes;
    m_fillBytes = m_blocks * FirmwareImage::BlockBytes - end;
    m_image.setFirmwareSize(end + m_fillBytes);
    log(BufferSizeText, m_image.FirmwareSize());
    log(PacketsNumberText, m_blocks);
    log(AddFFText, m_fillBytes);
    m_image.fill(end, m_image.FirmwareSize(), FillByte);
    return true;
}

bool HexLoader::checkLine(const QByteArray &line, bool truncated, qint64 lineNumber)
{
    const char *c = line.constData();
    const qsizetype length = line.size();
    bool ok = true;

    if (length < 1 || c[0] != StartCode) {
        logError(FormatErrorText, lineNumber);
        ok = false;
    }

    // Every line shorter than the overhead is shorter than its required length, whatever its
    // count would say, so the count is only read where it is there.
    const int count = length >= RecordOverheadChars ? HexByte(c[1], c[2]) : 0;
    const qsizetype required = 2 * count + RecordOverheadChars;
    if (length != required || truncated) {
        logError(LengthErrorText, lineNumber);
        ok = false;
    }

    // A line shorter than its count requires is never read past its end: it has already failed
    // the length test, and its checksum and data are not looked at.
    if (length < required)
        return false;

    quint8 bytes[255 + RecordOverheadBytes];
    quint8 sum = 0;
    for (int k = 0; k < count + RecordOverheadBytes; ++k) {
        bytes[k] = HexByte(c[1 + 2 * k], c[2 + 2 * k]);
        sum = static_cast<quint8>(sum + bytes[k]);
    }
    if (sum != 0) {
        logError(CheckSumErrorText, lineNumber);
        ok = false;
    }

    // The record is taken as the file has it, also from a line that failed a test; the load
    // fails then anyway. Extended-address and end-of-file records change nothing: the image is
    // indexed by the 16-bit address alone, and lines after the end-of-file record are still read.
    const quint8 type = bytes[3];
    m_lastRecordType = type;
    if (type == DataRecordType) {
        const qint64 address = bytes[1] * 256 + bytes[2];
        m_image.write(address, bytes + 4, count);
        if (address + count > m_image.FirmwareSize())
            m_image.setFirmwareSize(address + count);
        // Data that the file places above 64 KiB (or in another segment) lands at its 16-bit
        // address all the same: likely not what its maker meant.
        if (m_extendedBase != 0)
            m_extendedAddressIgnored = true;
    } else if ((type == ExtendedSegmentAddressType || type == ExtendedLinearAddressType) &&
               count == 2) {
        const quint32 value = quint32(bytes[4]) << 8 | bytes[5];
        m_extendedBase = type == ExtendedSegmentAddressType ? value << 4 : value << 16;
    }
    return ok;
}

} // namespace vostrel
