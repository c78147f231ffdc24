// Step 2 of the wizard: the firmware file, downloaded or chosen by the user, and its loader.
#include "app/unit_maj.h"

#include "app/datapages.h"
#include "app/dialogservice.h"
#include "firmware/hexloader.h"
#include "ui_unit_maj.h"
#include "widgets/serialportlist.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

const char *const TextWriteError = "Cannot create file \"%1\". %2";
const char *const TextDeleteError = "Cannot delete file \"%1\". %2";

[[noreturn]] void throwFileError(const char *format, const QFile &file)
{
    throw std::runtime_error(
        QString::fromLatin1(format).arg(file.fileName(), file.errorString()).toStdString());
}

// Creates or overwrites `path` with `bytes`. A file that could only be written in part is removed
// again; whatever stood at `path` before and could not be opened (a folder, say) is left alone.
void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwFileError(TextWriteError, file);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        file.remove();
        throw std::runtime_error(
            QString::fromLatin1(TextWriteError).arg(path, reason).toStdString());
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        file.remove();
        throw std::runtime_error(
            QString::fromLatin1(TextWriteError).arg(path, reason).toStdString());
    }
}

// Deletes `path`; a file that is not there is no error.
void deleteFile(const QString &path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        throwFileError(TextDeleteError, file);
}

} // namespace

bool TForm_Base::LoadFirmwareFile()
{
    // Opening comes first: a file that cannot be opened leaves no line in the log.
    const std::unique_ptr<QFile> file = vostrel::HexLoader::openFirmwareFile(FileName);
    const QString imagePath = DataDir + QString::fromLatin1(ImageFileName);

    // Every file decrypts from its first line with the keystream right after keying. In a run
    // that loads once this changes nothing; it lets a file be read again after a load that a
    // file-system error broke off.
    if (Cipher.Initialized())
        Cipher.Reset();

    // The box is read for every line, as the loader asks for each one.
    vostrel::HexLoader loader(
        m_firmware,
        [this](const QByteArray &line) {
            return ui->CheckBox_Encrypted->isChecked() ? Cipher.DecryptLine(line) : line;
        },
        [this](const QString &text) { AddLogLine(text); });

    if (!loader.load(*file, FileName)) {
        file->close();
        deleteFile(imagePath);
        return false;
    }

    // The hex view shows the image through a file in the working folder.
    try {
        writeWholeFile(imagePath, m_firmware.bytes());
        m_dataPages->loadImageFile(imagePath);
    } catch (...) {
        QFile::remove(imagePath);
        throw;
    }
    file->close();
    deleteFile(imagePath);
    Cipher.Burn();
    m_link.setImage(m_firmware.bytes());
    return true;
}

void TForm_Base::Button_LoadFileClick(QObject * /*Sender*/)
{
    FileName = m_dialogs.openFile(this, OpenDialog);
    if (FileName.isEmpty())
        return;

    m_dataPages->clearImage();
    m_dataPages->clearHexText();

    if (!LoadFirmwareFile()) {
        showMessage(QString::fromLatin1(TextLoadFailed));
        requestTermination();
        return;
    }

    setStatus(ui->Label_Message1, QString::fromLatin1(TextDataReady));
    m_wizard.setStep(3);
    GoToStep();
    refreshPortList();
}

void TForm_Base::CheckBox_EncryptedChange(QObject * /*Sender*/)
{
    // The default suffix stays "hex" in both modes.
    OpenDialog.filter =
        QString::fromLatin1(ui->CheckBox_Encrypted->isChecked() ? FilterEncrypted : FilterPlain);
}

void TForm_Base::Button_DownloadClick(QObject * /*Sender*/)
{
    // Every attempt starts from nothing: a fresh client, a fresh connection.
    if (HttpClient) {
        HttpClient->disconnect(this);
        HttpClient.release()->deleteLater();
    }
    HttpClient = std::make_unique<vostrel::FirmwareDownload>(m_setup.firmwareUrl,
                                                             m_setup.downloadStallTimeout);

    connect(HttpClient.get(), &vostrel::FirmwareDownload::succeeded, this,
            [this](const QByteArray &body) {
                runGuarded([this, &body] {
                    try {
                        downloadSucceeded(body);
                    } catch (...) {
                        // The error report follows; the user is then not left in step 2 without
                        // a button.
                        if (m_wizard.Step() == 2)
                            offerLocalFile();
                        throw;
                    }
                });
            });
    connect(HttpClient.get(), &vostrel::FirmwareDownload::failed, this,
            [this](const QString & /*reason*/) { runGuarded([this] { downloadFailed(); }); });

    // The download runs in the background: the window stays responsive, says what it is doing,
    // and takes no second start or a local file meanwhile.
    setStatus(ui->Label_Message1, QString::fromLatin1(TextDownloading));
    ui->Button_LoadFile->setEnabled(false);
    ui->Button_Download->setEnabled(false);
    HttpClient->start();
}

void TForm_Base::downloadSucceeded(const QByteArray &body)
{
    HttpClient.release()->deleteLater();
    // The wizard has moved on meanwhile (a local file was chosen): the answer comes too late.
    if (m_wizard.Step() != 2)
        return;

    FileName = DataDir + QString::fromLatin1(DownloadFileName);
    writeWholeFile(FileName, body);

    bool loaded = false;
    try {
        loaded = LoadFirmwareFile();
    } catch (...) {
        QFile::remove(FileName);
        throw;
    }
    if (!loaded) {
        showMessage(QString::fromLatin1(TextDownloadedLoadFailed));
        deleteFile(FileName);
        removeWorkingFolders();
        requestTermination();
        return;
    }

    deleteFile(FileName);
    removeWorkingFolders();
    setStatus(ui->Label_Message1, QString::fromLatin1(TextDataReady));
    ui->Edit_Filename->setText(FileName);
    m_wizard.setStep(3);
    GoToStep();
}

void TForm_Base::downloadFailed()
{
    HttpClient.release()->deleteLater();
    if (m_wizard.Step() != 2)
        return;
    showMessage(QString::fromLatin1(TextDownloadFailed));
    offerLocalFile();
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

void TForm_Base::removeWorkingFolders()
{
    // The UpDate folder goes first, so that a VostrelData folder this run created is empty and
    // goes too. A folder that is not empty stays, without a message; nothing is removed
    // recursively.
    QDir().rmdir(DataDir);
    if (DataDirCreated)
        QDir().rmdir(UserProfileFolder() + QString::fromLatin1(DataFolderName));
}
