// SignOfLife: what the window says while a long wait goes on, without I/O: how long nothing has
// arrived of a download and how much has, how many of the bootloader's wake-ups went out, how
// long the device has been silent during the transfer and how many tries of the block are left.
// The window tells it what happens and the time, and shows its texts as the detail of the
// status line, whose text stays as it is.
#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

class SignOfLife
{
public:
    using Time = std::chrono::nanoseconds;

    static constexpr char DownloadText[] =
        "Nothing has arrived for %1 s; %2 bytes received so far.";
    static constexpr char DownloadOfText[] =
        "Nothing has arrived for %1 s; %2 of %3 bytes received so far.";
    static constexpr char WakeUpText[] = "Wake-up %1 of %2 sent to the bootloader, %3 left.";
    static constexpr char SilenceText[] =
        "Nothing has come from the device for %1 s; %2 more tries of block %3.";
    static constexpr char SilenceEndText[] =
        "Nothing has come from the device for %1 s; %2 more tries of the end of the transfer.";
    // A device is taken as silent once it has said nothing for this long.
    static constexpr std::chrono::seconds SilentAfter{1};

    // ---- The download -------------------------------------------------------------------------
    void downloadStarted(Time now);
    // Bytes of the body so far, and the announced total (-1 when unknown).
    void downloadProgress(qint64 received, qint64 total, Time now);
    void downloadEnded() { m_download.reset(); }
    bool isDownloading() const { return m_download.has_value(); }
    // How long nothing has arrived (since the start, before the first byte).
    std::chrono::milliseconds downloadIdle(Time now) const;
    QString downloadText(Time now) const;

    // ---- The bootloader's wake-up -------------------------------------------------------------
    static QString wakeUpText(int sent, int most);

    // ---- The transfer -------------------------------------------------------------------------
    // Sends of a block, and of the end of the transfer, before the transfer fails.
    void transferStarted(int maxBlockTries, int maxEndTries, Time now);
    // The device acknowledged `done` blocks of `total`: the next one (or the end of the
    // transfer) goes out for the first time.
    void blocksAcknowledged(int done, int total, Time now);
    // `block` (0: the end of the transfer) goes out again, this send being try `attempt`.
    void blockSentAgain(int block, int attempt, int maxTries, Time now);
    void transferEnded() { m_transfer.reset(); }
    // Nothing while the device answers.
    QString silenceText(Time now) const;

private:
    struct Download
    {
        Time lastByteAt;
        qint64 received = 0;
        qint64 total = -1;
    };
    struct Transfer
    {
        Time lastAnswerAt;
        int maxBlockTries = 1;
        int maxEndTries = 1;
        int block = 1; // 0: the end of the transfer
        int attempt = 1;
        int maxTries = 1;
    };
    std::optional<Download> m_download;
    std::optional<Transfer> m_transfer;
};
