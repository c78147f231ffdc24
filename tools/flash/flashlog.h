// The traceability log of vostrel-flash (--log FILE): one JSON line per finished update, saying
// which adapter got which firmware, when and with what result. The file is only ever appended to
// (see AppendFile: whole lines under a lock, so stations that share a log never continue each
// other's cut line), and each line is on the disk before the next event, so a power cut loses at
// most the update that was running.
#pragma once

#include "files/appendfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace vostrel {

class FlashLog
{
public:
    // The log cannot be opened or written: the message says which file and why.
    class Error : public std::runtime_error
    {
    public:
        explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    };

    // The fields of a line, in this order.
    static constexpr char FieldTime[] = "time"; // UTC, ISO 8601, milliseconds
    static constexpr char FieldVersion[] = "version";
    static constexpr char FieldStation[] = "station"; // which computer, or which station, it was
    static constexpr char FieldPort[] = "port";       // as the user gave it, or as listed
    static constexpr char FieldDevice[] = "device";   // the device file it leads to
    static constexpr char FieldSerial[] = "serial";
    static constexpr char FieldLocation[] = "location";
    static constexpr char FieldSource[] = "source"; // the firmware's file or URL
    static constexpr char FieldBlocks[] = "blocks";
    static constexpr char FieldSha256[] = "sha256"; // of the image sent, in hex
    static constexpr char FieldResult[] = "result"; // updated, failed, incomplete
    static constexpr char FieldReason[] = "reason";
    static constexpr char FieldSeconds[] = "seconds";
    // How far the transfer got: the blocks the device acknowledged, of `blocks`.
    static constexpr char FieldAcknowledged[] = "acknowledged";
    // How the transfer went about it: a block's answer timeout (ms), a block's sends at most.
    // Last, after the fields that earlier versions wrote, for the scripts that read those.
    static constexpr char FieldBlockTimeout[] = "block_timeout_ms";
    static constexpr char FieldTries[] = "tries";

    static constexpr char OpenFailedText[] = "cannot open the log %1: %2";
    static constexpr char WriteFailedText[] = "cannot write the log %1: %2";

    // One finished update.
    struct Entry
    {
        QDateTime time; // when it ended
        QString port;
        QString device;
        QString serial;
        QString location;
        QString result;
        QString reason;
        double seconds = 0;
        int acknowledged = 0;
    };

    // Opens `path` for appending, creating it when missing; `notice` hears that a FIFO has no
    // reader yet, which is waited for up to `readerWait`, and that the file was moved away
    // (rotated) and a new one made at its name. Throws Error.
    FlashLog(const QString &path, const QString &version, const AppendFile::Notice &notice = {},
             std::chrono::milliseconds readerWait = AppendFile::DefaultReaderWait);
    ~FlashLog();
    FlashLog(const FlashLog &) = delete;
    FlashLog &operator=(const FlashLog &) = delete;

    QString path() const { return m_path; }

    // The firmware every line names: where it came from (an absolute path or a URL), and the
    // image sent.
    void setFirmware(const QString &source, const QByteArray &image);
    // Which station every line names (by default the computer's name).
    void setStation(const QString &station) { m_station = station; }
    // How every line's transfer goes: a block's answer timeout and its sends at most.
    void setTransfer(int blockTimeoutMs, int tries);

    // Appends the entry's line and returns once it is on the disk. Throws Error; after a failure
    // nothing more is written.
    void append(const Entry &entry);

    // The line of an entry, with its line end.
    QByteArray line(const Entry &entry) const;

private:
    QString m_path;
    std::optional<AppendFile> m_file;
    QString m_version;
    QString m_station;
    QString m_source;
    qint64 m_blocks = 0;
    QString m_sha256;
    int m_blockTimeoutMs = 0;
    int m_tries = 0;
    // Why the last write failed: nothing more is written after it.
    QString m_failure;
};

} // namespace vostrel
