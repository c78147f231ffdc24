// Step 2 of the wizard: the firmware file, downloaded or chosen by the user. The firmware source
// gets and loads it; the handlers here say what happens.
#include "app/unit_maj.h"

#include "app/datapages.h"
#include "app/dialogservice.h"
#include "app/statusdetail.h"
#include "text/showntext.h"
#include "ui_unit_maj.h"
#include "widgets/serialportlist.h"

using vostrel::FirmwareAcquisition;

void TForm_Base::bindFirmwareSource()
{
    connect(&m_firmwareSource, &FirmwareAcquisition::logLine, this, &TForm_Base::AddLogLine);
    // What is worth knowing of a file that loads goes to the log pane as the loader's lines do.
    connect(&m_firmwareSource, &FirmwareAcquisition::warning, this, [this](const QString &text) {
        AddLogLine(QLatin1String(vostrel::HexLoader::LogMarker) + text);
    });
    connect(&m_firmwareSource, &FirmwareAcquisition::imageFileWritten, this,
            &TForm_Base::showImageFile);
    connect(&m_firmwareSource, &FirmwareAcquisition::downloadProgress, this,
            [this](qint64 received, qint64 total) {
                m_signOfLife.downloadProgress(received, total, vostrel::WakeTimer::now());
            });
    connect(&m_firmwareSource, &FirmwareAcquisition::loaded, this,
            [this](FirmwareAcquisition::Origin origin, const QString &fileName) {
                runGuarded([&] { firmwareLoaded(origin, fileName); });
            });
    connect(&m_firmwareSource, &FirmwareAcquisition::failed, this,
            [this](FirmwareAcquisition::Origin origin, FirmwareAcquisition::Failure failure,
                   const QString &reason) {
                runGuarded([&] { firmwareFailed(origin, failure, reason); });
            });
}

void TForm_Base::showImageFile(const QString &path)
{
    m_dataPages->loadImageFile(path);
}

void TForm_Base::Button_LoadFileClick(QObject * /*Sender*/)
{
    FileName = m_dialogs.openFile(this, OpenDialog);
    if (FileName.isEmpty())
        return;

    m_dataPages->clearImage();
    m_dataPages->clearHexText();
    m_firmwareSource.loadFile(FileName);
}

void TForm_Base::CheckBox_EncryptedChange(QObject * /*Sender*/)
{
    // The default suffix stays "hex" in both modes.
    OpenDialog.filter =
        QString::fromLatin1(ui->CheckBox_Encrypted->isChecked() ? FilterEncrypted : FilterPlain);
}

void TForm_Base::Button_DownloadClick(QObject * /*Sender*/)
{
    // The download runs in the background: the window stays responsive, says what it is doing,
    // and takes no second start or a local file meanwhile.
    setStatus(ui->Label_Message1, QString::fromLatin1(TextDownloading));
    ui->Button_LoadFile->setEnabled(false);
    ui->Button_Download->setEnabled(false);
    m_signOfLife.downloadStarted(vostrel::WakeTimer::now());
    m_firmwareSource.download(m_setup.firmwareUrl);
    startSignOfLife();
}

void TForm_Base::firmwareLoaded(FirmwareAcquisition::Origin origin, const QString &fileName)
{
    // A local file chosen while the download ran has dropped it.
    m_signOfLife.downloadEnded();
    // The wizard has moved on meanwhile: the download's answer comes too late.
    if (origin == FirmwareAcquisition::Origin::Download && m_wizard.Step() != 2)
        return;
    FileName = fileName;
    m_link.setImage(m_firmwareSource.image().bytes());
    setStatus(ui->Label_Message1, QString::fromLatin1(TextDataReady));
    // Only the download names its file in the box; the file itself is gone by now.
    if (origin == FirmwareAcquisition::Origin::Download)
        ui->Edit_Filename->setText(FileName);
    m_wizard.setStep(3);
    GoToStep();
    if (origin == FirmwareAcquisition::Origin::LocalFile)
        refreshPortList();
}

void TForm_Base::firmwareFailed(FirmwareAcquisition::Origin origin,
                                FirmwareAcquisition::Failure failure, const QString &why)
{
    // The server's words among it, shown safely.
    const QString reason = vostrel::shownText(why);
    const bool downloaded = origin == FirmwareAcquisition::Origin::Download;
    // A local file chosen while the download ran has dropped it.
    const bool downloadDropped = m_signOfLife.isDownloading() && !m_firmwareSource.isDownloading();
    m_signOfLife.downloadEnded();
    if (downloaded && m_wizard.Step() != 2)
        return;
    switch (failure) {
    case FirmwareAcquisition::Failure::Download:
        // Why the download failed (refused, timed out, the server's status) is the message's
        // detail and step 2's status detail.
        showMessage(QString::fromLatin1(TextDownloadFailed), reason);
        offerLocalFile();
        setStatusDetail(ui->Label_Comment2, reason);
        break;
    case FirmwareAcquisition::Failure::Unusable:
        // A file that fails its checks, holds no data or is no firmware file at all ends the
        // program; the loader's log says what it found.
        showMessage(QString::fromLatin1(downloaded ? TextDownloadedLoadFailed : TextLoadFailed),
                    reason);
        requestTermination();
        break;
    case FirmwareAcquisition::Failure::Error:
        // The error report follows; the user is then not left in step 2 without a button.
        if (downloaded || downloadDropped)
            offerLocalFile();
        reportError(reason);
        break;
    }
}

void TForm_Base::offerLocalFileMeanwhile()
{
    // "Load file" drops the download once a file is chosen; "Download" starts it again.
    ui->Button_LoadFile->setEnabled(true);
    ui->Button_Download->setEnabled(true);
    ui->Button_LoadFile->show();
    ui->Button_Download->show();
}

void TForm_Base::offerLocalFile()
{
    ui->Button_LoadFile->setEnabled(true);
    ui->Button_Download->setEnabled(true);
    ui->Button_LoadFile->show();
    ui->Button_Download->show();
    setStatus(ui->Label_Comment2, QString::fromLatin1(TextLoadOrDownload));
    setStatus(ui->Label_Message1, QString::fromLatin1(TextNoMessage));
}
