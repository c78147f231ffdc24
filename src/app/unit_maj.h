// TForm_Base: the updater's one window. It leads the user through the four steps of an update
// (plug in, firmware file, device detection, device update); each step is one group box. The
// window is a view: its handlers read controls, call the wizard, the firmware source or the device
// link, and write controls; it tells the world what happens through its signals.
#pragma once

#include "acquisition/firmwareacquisition.h"
#include "app/formsetup.h"
#include "app/opendialogsettings.h"
#include "app/signoflife.h"
#include "app/wizard.h"
#include "firmware/firmwareimage.h"
#include "update/devicelink.h"
#include "update/waketimer.h"

#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class DataPages;
class DialogService;
class QLabel;
namespace Ui {
class TForm_Base;
}

// Said after every failure that leaves the device without its firmware.
#define VOSTREL_FINISH_THE_UPDATE                                                                  \
    "The device may have no working firmware now. Keep it plugged in and switched on, and press "  \
    "\"Update device\" to finish the update (or start the updater again)."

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
    static inline const char *const TextComment1 =
        "Connect the device to PC USB port \r\nand turn the power on";
    static inline const char *const TextDownloading = "Downloading file...";
    static inline const char *const TextDownloadTheFile = "Download the file";
    // Step 2.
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
    // Steps 3 and 4.
    static inline const char *const TextUpdateCompleted = "Update completed !";
    // After a failure the device may sit in its bootloader without its application: the user
    // is told how to finish the update.
    static inline const char *const TextFinishTheUpdate = VOSTREL_FINISH_THE_UPDATE;
    static inline const char *const TextUpdateFailedBox =
        "Update failed: %1.\r\n" VOSTREL_FINISH_THE_UPDATE; // the reason
    // Beside "Aborded!" and "Update failed !" (%1: the advice, or the reason and the advice).
    static inline const char *const TextAbortedDetail =
        "The device did not start its bootloader: is it switched on?\n%1";
    static inline const char *const TextFailedDetail = "%1.\n%2"; // reason, advice
    // Beside "Open port error!" when no adapter of the device's family is there at all.
    static inline const char *const TextNoAdapter =
        "no FTDI adapter found: plug the device in and press Connect";
    static inline const char *const TextUpdateFailedLog = "Update failed: %1 (block %2)";
    static inline const char *const TextOpenPortErrorLog = "Open port error: %1";
    static inline const char *const TextCloseWhileUpdating =
        "An update is in progress. Closing now can leave the device without working "
        "firmware.\r\nClose anyway?";
    static inline const char *const TextCloseUnfinished =
        "The update has not finished: the device may have no working firmware. Keep it plugged "
        "in and switched on, and press \"Update device\" (or start the updater again) to finish "
        "it.\r\nClose anyway?";

    // The dialogs service and the downloads (the program hands in the network module's) must
    // outlive the window. FormCreate runs here; an error that escapes it is reported through the
    // dialogs service.
    TForm_Base(DialogService &dialogs, vostrel::DownloadFactory &downloads, FormSetup setup = {},
               QWidget *parent = nullptr);
    ~TForm_Base() override;

    // Records the serial line in `trace` (see DeviceLink::setTrace); the trace must outlive the
    // window's link, or be taken away first (null).
    void setTrace(vostrel::LineTrace *trace) { m_link.setTrace(trace); }

    // Places the window in the middle of its screen; the program calls it before the first show.
    void centreOnScreen();

    // Asks the program to end once control is back in the event loop (emits terminationRequested).
    void requestTermination();
    bool isTerminationRequested() const { return m_terminationRequested; }

    // What the window holds, for those who watch it: the wizard's step, the firmware image the
    // device receives (FirmwareSize bytes of FirmwareBuffer) and whether a transfer runs.
    qint32 step() const { return m_wizard.Step(); }
    const vostrel::FirmwareImage &firmware() const { return m_firmwareSource.image(); }
    bool isDownloadRunning() const { return m_firmwareSource.isDownloading(); }
    bool isTransferRunning() const { return m_link.isTransferring(); }
    bool isPortOpen() const { return m_link.isPortOpen(); }

    // ---- Handlers: step 1, start-up and the log pane ------------------------------------------
    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender);
    void Button_ReadyClick(QObject *Sender = nullptr);
    void AddLogLine(const QString &text);

    // ---- Handlers: step 2, firmware file (unit_maj_file.cpp) -----------------------------------
    void Button_LoadFileClick(QObject *Sender = nullptr);
    void CheckBox_EncryptedChange(QObject *Sender = nullptr);
    void Button_DownloadClick(QObject *Sender = nullptr);

    // ---- Handlers: steps 3 and 4, device detection and update (unit_maj_device.cpp) -----------
    void Button_ConnectClick(QObject *Sender = nullptr);
    void RadioButton_ManualConnectClick(QObject *Sender = nullptr);
    void RadioButton_AutoConnectClick(QObject *Sender = nullptr);
    void Button_UpdateDeviceClick(QObject *Sender = nullptr);

signals:
    // A step's group box was shown (step 1 to 4, and its caption).
    void stepEntered(int step, const QString &caption);
    // A status label (by its name, e.g. "Label_Message") shows a new text.
    void statusTextChanged(const QString &label, const QString &text);
    // The transfer's progress bar: blocks acknowledged of all.
    void progressChanged(int done, int total);
    // The update is over: the device accepted the whole image, or the transfer failed (reason).
    void updateFinished(bool succeeded, const QString &reason);
    // A message box is about to be shown with this text.
    void messageShown(const QString &text);
    void terminationRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // ---- Step 1 and the wizard --------------------------------------------------------------
    void GoToStep();
    void showStep(qint32 step);
    void startWizardWork(Wizard::Work work);
    void armWizardTimer();
    // A status line's text, and its detail (see statusdetail.h), which every new text replaces.
    void setStatus(QLabel *label, const QString &text, const QString &detail = {});
    void showMessage(const QString &text, const QString &detail = {});
    // Whether the program may end now: while blocks go out, or while the device is left without
    // its firmware after a failure, only when the user says so.
    bool mayEnd();

    // Runs a handler the way the event loop would: an error that escapes it goes to the error
    // report, which lets the user go on or end the program.
    void runGuarded(const std::function<void()> &handler);
    void reportError(const QString &text);
    void reportError(const std::exception &error) { reportError(QString::fromUtf8(error.what())); }
    void bindHandlers();
    vostrel::FirmwareAcquisition::Options firmwareSourceOptions();

    // ---- Step 2: what the firmware source reports --------------------------------------------
    void bindFirmwareSource();
    // The hex view shows the image from this file.
    void showImageFile(const QString &path);
    void firmwareLoaded(vostrel::FirmwareAcquisition::Origin origin, const QString &fileName);
    void firmwareFailed(vostrel::FirmwareAcquisition::Origin origin,
                        vostrel::FirmwareAcquisition::Failure failure, const QString &reason);
    // Step 2's way out when the download did not bring a usable file: "Load file" and "Download".
    void offerLocalFile();
    // The same while a download that brings nothing goes on.
    void offerLocalFileMeanwhile();

    // ---- Long waits: a sign of life in the status line's detail -------------------------------
    void startSignOfLife();
    void showSignOfLife();

    // ---- Steps 3 and 4: what the device link reports
    // ---------------------------------------------
    void bindDeviceLink();
    // Reads the ports anew; an error reading a port is reported once and the ports that could be
    // read are offered.
    void refreshPortList();
    void deviceStatusChanged(vostrel::SessionStatus status, const QString &reason);
    void deviceProgressChanged(int done, int total);
    void deviceRetrying(const vostrel::session::Retry &retry);
    void deviceDetected();
    void scanEnded();
    void deviceUpdateFinished(const vostrel::session::Finished &outcome);
    void offerManualChoice();

    std::unique_ptr<Ui::TForm_Base> ui;
    DialogService &m_dialogs;
    FormSetup m_setup;
    Wizard m_wizard;
    vostrel::WakeTimer m_wizardTimer;
    bool m_terminationRequested = false;
    bool m_shown = false;
    // The device was restarted into its bootloader and not updated since: a transfer failed or
    // the bootloader never asked for the firmware.
    bool m_updateUnfinished = false;
    // The log, the hex text and the image, in the page control that is never shown.
    DataPages *m_dataPages = nullptr;
    bool m_portListErrorReported = false;
    // The connect that runs had no port to open: no adapter was found.
    bool m_connectWithoutAdapter = false;

    QString FileName;
    OpenDialogSettings OpenDialog;
    // Downloads or reads the firmware file, keeps it in the working folder while it loads, and
    // builds the image.
    vostrel::FirmwareAcquisition m_firmwareSource;

    // The serial port and the device sequence on it.
    vostrel::DeviceLink m_link;

    // How the download, the wake-up and the transfer go on, brought up to date by the timer.
    SignOfLife m_signOfLife;
    QTimer m_lifeTimer;
};

#undef VOSTREL_FINISH_THE_UPDATE
