// Loads an Intel HEX firmware file (plain, or encrypted line by line through a filter) into a
// FirmwareImage: checks every record, stores the data records, requires the end-of-file record
// last, fills the tail to whole blocks and logs its progress in the texts the user sees in the log
// pane.
#pragma once

#include "firmware/firmwareimage.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

namespace vostrel {

class HexLoader
{
public:
    // Turns each line as read into the record text (the decryption, or the line unchanged).
    using LineFilter = std::function<QByteArray(const QByteArray &line)>;
    // Receives each log line.
    using LogSink = std::function<void(const QString &text)>;

    // Why a file failed, as the programs say it: the file, its failed line and its first error.
    static constexpr char ChecksFailedText[] = "%1 failed the loader's checks at line %2";
    // Every log line begins with this.
    static constexpr char LogMarker[] = "> ";
    static constexpr char LoadingFileText[] = "> Loading file :  ";
    static constexpr char FormatErrorText[] = "> Format error in .hex file, line ";
    static constexpr char LengthErrorText[] = "> Line length error in .hex file, line ";
    static constexpr char CheckSumErrorText[] = "> CheckSum error in .hex file, line ";
    // The records must end with the end-of-file record: a file without it is cut short (a
    // download ended by a close, a copy broken off). The number is the line where it belongs.
    static constexpr char EndOfFileErrorText[] =
        "> No end-of-file record at the end of .hex file, line ";
    // Said of a file whose data lies under an extended address other than 0: the addresses of
    // the records are taken as they stand, whatever base the file sets.
    static constexpr char ExtendedAddressWarning[] =
        "extended address records are ignored: the image starts at 0";
    static constexpr char BufferSizeText[] = "> BufferSize :  ";
    static constexpr char PacketsNumberText[] = "> PacketsNumber :  ";
    static constexpr char AddFFText[] = "> Add FF :  ";

    static constexpr char StartCode = ':';
    static constexpr quint8 DataRecordType = 0x00;
    static constexpr quint8 EndOfFileRecordType = 0x01;
    static constexpr quint8 ExtendedSegmentAddressType = 0x02;
    static constexpr quint8 ExtendedLinearAddressType = 0x04;
    static constexpr quint8 FillByte = 0xFF;

    // Why a load failed.
    enum class Failure {
        None,
        // A line failed the start-code, length or checksum test.
        RecordCheck,
        // Every line passed, but the last record is not the end-of-file record.
        EndOfFileMissing,
    };

    HexLoader(FirmwareImage &image, LineFilter filter = {}, LogSink log = {});

    // Reads the lines of device into the image. fileNameForLog goes into the "Loading file" line.
    // Returns false when a line failed a check (reading stopped after that line), or when the
    // records do not end with the end-of-file record; then the image is not filled. Read errors
    // of the device propagate as std::runtime_error; so do the errors of the filter.
    bool load(QIODevice &device, const QString &fileNameForLog);

    // After load: why it failed, the number of the line that failed a check or where the
    // end-of-file record is missing (0 when the load succeeded), and, after a successful load,
    // the blocks of the image and the 0xFF bytes added to fill the last one.
    Failure failure() const { return m_failure; }
    qint64 failedLine() const { return m_failedLine; }
    // The first check the failed line did not pass, without the log's marker ("Format error in
    // .hex file, line 1"): the most telling one, as a file that is no Intel HEX at all fails the
    // format first. Empty after a successful load.
    const QString &firstError() const { return m_firstError; }
    // "NAME failed the loader's checks at line N (its first error)".
    QString failureReason(const QString &name) const;
    qint64 blocks() const { return m_blocks; }
    qint64 fillBytes() const { return m_fillBytes; }
    // Whether a data record came under an extended address other than 0 (ExtendedAddressWarning):
    // it was stored at its own 16-bit address all the same.
    bool extendedAddressIgnored() const { return m_extendedAddressIgnored; }

private:
    bool checkLine(const QByteArray &line, bool truncated, qint64 lineNumber);
    void log(const char *text, qint64 number);
    // A check failed: logged, and kept when it is the first.
    void logError(const char *text, qint64 number);

    FirmwareImage &m_image;
    LineFilter m_filter;
    LogSink m_log;
    Failure m_failure = Failure::None;
    qint64 m_failedLine = 0;
    QString m_firstError;
    qint64 m_blocks = 0;
    qint64 m_fillBytes = 0;
    // The record type of the last line read, and the base its extended address records set.
    int m_lastRecordType = -1;
    quint32 m_extendedBase = 0;
    bool m_extendedAddressIgnored = false;
};

} // namespace vostrel
