// TForm_Base: the updater's one window. It leads the user through the four steps of an update
// (plug in, firmware file, device detection, device update); each step is one group box.
#pragma once

#include "app/formsetup.h"
#include "app/opendialogsettings.h"
#include "firmware/firmwaredownload.h"
#include "firmware/firmwareimage.h"
#include "firmware/rc4cipher.h"
#include "firmware/sha256hash.h"
#include "protocol/xmodemsender.h"
#include "serial/serialport.h"

#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class DialogService;
namespace Ui {
class TForm_Base;
}

class TForm_Base : public QWidget
{
    Q_OBJECT

public:
    // Texts and sizes of the window.
    static constexpr int ClientWidth = 314;
    static constexpr int ClientHeight = 149;
    static constexpr int GroupBoxLeft = 4;
    static constexpr int GroupBoxTop = 1;
    static constexpr int GroupBoxHeight = 144;
    static inline const char *const DataFolderName = "VostrelData";
    static inline const char *const UpdateFolderName = "UpDate";
    static inline const char *const TextDownloading = "Downloading file...";
    static inline const char *const TextDownloadTheFile = "Download the file";
    static inline const char *const TextFolderError = "Cannot create the folder \"%1\": %2";

    // The dialogs service must outlive the window. FormCreate runs here; an error that escapes it
    // is reported through the dialogs service.
    explicit TForm_Base(DialogService &dialogs, FormSetup setup = {}, QWidget *parent = nullptr);
    ~TForm_Base() override;

    // The window's font, which every control without a font of its own takes.
    static QFont defaultWindowFont();

    // Places the window in the middle of its screen; the program calls it before the first show.
    void centreOnScreen();

    // Asks the program to end once control is back in the event loop (emits terminationRequested).
    void requestTermination();
    bool isTerminationRequested() const { return m_terminationRequested; }

    // Waits of the wizard that have not fallen due yet.
    int pendingWaitCount() const { return int(m_waits.size()); }

    // ---- Step 1: start-up, wizard, log pane ------------------------------------------------
    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender);
    void Button_ReadyClick(QObject *Sender = nullptr);
    void GoToStep();
    void AddLogLine(const QString &text);
    // The profile folder with a trailing separator, or an empty text when it is unknown.
    QString UserProfileFolder() const;

    qint32 Step = 0;
    QString DataDir;
    bool DataDirCreated = false;

    // ---- Step 2: firmware file (unit_maj_file.cpp) -------------------------------------------
    static inline const char *const DownloadFileName = "vostrel.plv";
    static inline const char *const ImageFileName = "data.bin";
    static inline const char *const TextDataReady = "Data ready to update";
    static inline const char *const TextLoadOrDownload = "Load or download file";
    static inline const char *const TextNoMessage = "  ";
    static inline const char *const TextLoadFailed =
        "Error detect in update file. \r\nSorry, we can't continue.";
    static inline const char *const TextDownloadedLoadFailed =
        "Error detected in the update downloaded file.\r\nSorry, we can't continue.";
    static inline const char *const TextDownloadFailed =
        "Problem with internet download firmware file\r\nTry to use local firmware file.";
    static inline const char *const FilterEncrypted = "Firmware plv|*.plv";
    static inline const char *const FilterPlain = "Firmware hex|*.hex";

    bool LoadFirmwareFile();
    void Button_LoadFileClick(QObject *Sender = nullptr);
    void CheckBox_EncryptedChange(QObject *Sender = nullptr);
    void Button_DownloadClick(QObject *Sender = nullptr);

    // The image the device receives: FirmwareSize bytes of FirmwareBuffer.
    const vostrel::FirmwareImage &Firmware() const { return m_firmware; }
    const QByteArray &FirmwareBuffer() const { return m_firmware.FirmwareBuffer(); }
    qint64 FirmwareSize() const { return m_firmware.FirmwareSize(); }
    bool isDownloadRunning() const { return HttpClient && HttpClient->isRunning(); }

    QString FileName;
    OpenDialogSettings OpenDialog;
    vostrel::TRc4Cipher Cipher;
    // Part of the window as stored; the key derivation makes its own hash object.
    vostrel::TSha256Hash sha256;

private:
    void downloadSucceeded(const QByteArray &body);
    void downloadFailed();
    // Step 2's way out when the download did not bring a usable file: "Load file" and "Download".
    void offerLocalFile();
    void removeWorkingFolders();
    // Fills the port list anew (SerialPortList->Refresh()).
    void refreshPortList();

    vostrel::FirmwareImage m_firmware;
    // The download while it runs; a fresh one for every attempt.
    std::unique_ptr<vostrel::FirmwareDownload> HttpClient;

public:
    // ---- Steps 3 and 4: device detection and update (unit_maj_device.cpp) --------------------
    static inline const char *const TextPortOpened = "Port opened";
    static inline const char *const TextOpenPortError = "Open port error!";
    static inline const char *const TextDeviceConnected = "Device connected !";
    static inline const char *const TextWaitingBootloader = "Waiting  bootloader...";
    static inline const char *const TextAborted = "Aborded!";
    static inline const char *const TextUpdating = "Updating in progress...";
    static inline const char *const TextSuccess = "Success !";
    static inline const char *const TextUpdateCompleted = "Update completed !";
    static inline const char *const TextUpdateFailed = "Update failed !";
    static inline const char *const TextUpdateFailedBox =
        "Update failed: %1.\r\nPress \"Update device\" to try again.";
    static inline const char *const TextUpdateFailedLog = "Update failed: %1 (block %2, tries %3)";
    static inline const char *const TextCloseWhileUpdating =
        "An update is in progress. Closing now can leave the device without working "
        "firmware.\r\nClose anyway?";
    static inline const char *const SerialPortVersion = "Serial layer 1.0";
    // "TE" wake-ups before the bootloader entry gives up; passes of the port scan before the
    // user is asked to pick a port.
    static constexpr int MaxBootRetries = 20;
    static constexpr int MaxScanCycles = 3;

    void Button_ConnectClick(QObject *Sender = nullptr);
    void RadioButton_ManualConnectClick(QObject *Sender = nullptr);
    void RadioButton_AutoConnectClick(QObject *Sender = nullptr);
    void Timer_ConnexionTimer(QObject *Sender = nullptr);
    void SerialPortRxData(QObject *Sender = nullptr);
    void Button_UpdateDeviceClick(QObject *Sender = nullptr);
    void Timer_BootTimer(QObject *Sender = nullptr);

    // True from the bootloader's start request until the transfer succeeded or failed.
    bool isTransferRunning() const { return m_sender && m_sender->isRunning(); }
    // Whether the scan may probe the port it has just opened; by default the port's CTS line.
    // Pseudo-terminals have no modem lines, so tests on them answer here.
    void setClearToSendCheck(std::function<bool(const QString &device)> check)
    {
        m_clearToSend = std::move(check);
    }

    qint32 PacketIndex = 0;
    qint32 BootRetries = 0;
    qint32 PortIndex = 0;
    qint32 ScanCycles = 0;
    QTimer Timer_Connexion;
    QTimer Timer_Boot;
    TSerialPort SerialPort;

private:
    void setUpDeviceLink();
    void bindDeviceHandlers();
    void connectFailed();
    void SendFirmware();
    // Writes what the sender returned and follows its state.
    void advanceTransfer(const QByteArray &bytes);
    void transferSucceeded();
    void transferFailed();
    void SerialPortError(const QString &reason);

    std::unique_ptr<vostrel::XmodemSender> m_sender;
    // Single shot: the bootloader's answer to the last write is due.
    QTimer m_answerTimer;
    bool m_tickRunning = false;
    std::function<bool(const QString &device)> m_clearToSend;

signals:
    void terminationRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Runs a handler the way the event loop would: an error that escapes it goes to the error
    // report, which lets the user go on or end the program.
    void runGuarded(const std::function<void()> &handler);
    void reportError(const std::exception &error);
    // A pause of the wizard: `then` runs after `duration` unless the step is left or the window
    // closes first.
    void startWait(std::chrono::milliseconds duration, std::function<void()> then);
    void cancelWaits();
    void bindHandlers();
    void createWorkingFolder();

    std::unique_ptr<Ui::TForm_Base> ui;
    DialogService &m_dialogs;
    FormSetup m_setup;
    std::vector<QTimer *> m_waits;
    bool m_terminationRequested = false;
    int m_logLines = 0;
};
