// Loads an Intel HEX firmware file (plain, or encrypted line by line through a filter) into a
// FirmwareImage: checks every record, stores the data records, fills the tail to whole blocks and
// logs its progress in the texts the user sees in the log pane.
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
    static constexpr char BufferSizeText[] = "> BufferSize :  ";
    static constexpr char PacketsNumberText[] = "> PacketsNumber :  ";
    static constexpr char AddFFText[] = "> Add FF :  ";

    static constexpr char StartCode = ':';
    static constexpr quint8 DataRecordType = 0x00;
    static constexpr quint8 FillByte = 0xFF;

    HexLoader(FirmwareImage &image, LineFilter filter = {}, LogSink log = {});

    // Reads the lines of device into the image. fileNameForLog goes into the "Loading file" line.
    // Returns false when a line failed a check (reading stopped after that line); then the image
    // is not filled. Read errors of the device propagate as std::runtime_error; so do the errors
    // of the filter.
    bool load(QIODevice &device, const QString &fileNameForLog);

    // After load: the number of the line that failed a check (0 when none did), and, after a
    // successful load, the blocks of the image and the 0xFF bytes added to fill the last one.
    qint64 failedLine() const { return m_failedLine; }
    // The first check the failed line did not pass, without the log's marker ("Format error in
    // .hex file, line 1"): the most telling one, as a file that is no Intel HEX at all fails the
    // format first. Empty after a successful load.
    const QString &firstError() const { return m_firstError; }
    // "NAME failed the loader's checks at line N (its first error)".
    QString failureReason(const QString &name) const;
    qint64 blocks() const { return m_blocks; }
    qint64 fillBytes() const { return m_fillBytes; }

private:
    bool checkLine(const QByteArray &line, bool truncated, qint64 lineNumber);
    void log(const char *text, qint64 number);
    // A check failed: logged, and kept when it is the first.
    void logError(const char *text, qint64 number);

    FirmwareImage &m_image;
    LineFilter m_filter;
    LogSink m_log;
    qint64 m_failedLine = 0;
    QString m_firstError;
    qint64 m_blocks = 0;
    qint64 m_fillBytes = 0;
};

} // namespace vostrel
