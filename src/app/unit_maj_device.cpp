// Steps 3 and 4 of the wizard: the window's side of finding the device, restarting it into its
// bootloader and sending it the firmware. The device link carries the sequence; the handlers here
// read the controls, call the link, and show what it reports.
#include "app/unit_maj.h"

#include "app/dialogservice.h"
#include "ui_unit_maj.h"

using vostrel::DeviceSession;
using vostrel::SessionStatus;

void TForm_Base::bindDeviceLink()
{
    if (m_setup.clearToSend)
        m_link.setClearToSendCheck(m_setup.clearToSend);
    // Each pass of the scan goes over the list as refreshed.
    m_link.setPortLister([this] { return refreshPortList(); });
    const auto guarded = [this](auto handler) {
        return [this, handler](auto &&...args) { runGuarded([&] { (this->*handler)(args...); }); };
    };
    connect(&m_link, &vostrel::DeviceLink::statusChanged, this,
            guarded(&TForm_Base::deviceStatusChanged));
    connect(&m_link, &vostrel::DeviceLink::progressChanged, this,
            guarded(&TForm_Base::deviceProgressChanged));
    connect(&m_link, &vostrel::DeviceLink::deviceDetected, this,
            [this](bool) { runGuarded([this] { deviceDetected(); }); });
    connect(&m_link, &vostrel::DeviceLink::scanEnded, this, guarded(&TForm_Base::scanEnded));
    connect(&m_link, &vostrel::DeviceLink::finished, this,
            guarded(&TForm_Base::deviceUpdateFinished));
}

// ---- Step 3: device detection -----------------------------------------------------------------

void TForm_Base::Button_ConnectClick(QObject * /*Sender*/)
{
    // A device plugged in after the list was filled is found when the list is still empty.
    if (ui->SerialPortList->count() == 0)
        refreshPortList();
    m_link.connectPort(ui->SerialPortList->Text());
}

void TForm_Base::RadioButton_ManualConnectClick(QObject * /*Sender*/)
{
    ui->SerialPortList->show();
    ui->Button_Connect->show();
    m_link.stopScan();
}

void TForm_Base::RadioButton_AutoConnectClick(QObject * /*Sender*/)
{
    ui->SerialPortList->hide();
    ui->Button_Connect->hide();
    QStringList ports;
    for (int i = 0; i < ui->SerialPortList->count(); ++i)
        ports << ui->SerialPortList->itemText(i);
    m_link.startScan(ports);
}

void TForm_Base::offerManualChoice()
{
    ui->SerialPortList->show();
    ui->Button_Connect->show();
}

void TForm_Base::scanEnded()
{
    // No port answered in three passes: the user picks one, without a message.
    offerManualChoice();
}

void TForm_Base::deviceDetected()
{
    m_wizard.setStep(4);
    GoToStep();
}

// ---- Step 4: bootloader entry and transfer ----------------------------------------------------

void TForm_Base::Button_UpdateDeviceClick(QObject * /*Sender*/)
{
    // A late entry (a wait of the wizard that fell due) must not write into a running transfer.
    if (isTransferRunning())
        return;
    ui->Button_UpdateDevice->setEnabled(false);
    ui->ColorProgress_Update->setProgress(0);
    emit progressChanged(0, ui->ColorProgress_Update->maxValue());
    m_link.enterBootloader();
}

void TForm_Base::deviceStatusChanged(SessionStatus status, const QString &reason)
{
    const QString text = DeviceSession::statusText(status);
    switch (status) {
    case SessionStatus::PortOpened:
    case SessionStatus::DeviceConnected:
        ui->Label_Comment3->setToolTip(QString());
        setStatus(ui->Label_Comment3, text);
        break;
    case SessionStatus::OpenPortError:
        // The status line keeps its short text; why the port did not open is in its tooltip and
        // in the log.
        setStatus(ui->Label_Comment3, text);
        ui->Label_Comment3->setToolTip(reason);
        AddLogLine(QString::fromLatin1(TextOpenPortErrorLog).arg(reason));
        ui->RadioButton_ManualConnect->setChecked(true);
        offerManualChoice();
        break;
    case SessionStatus::Aborted:
        setStatus(ui->Label_Message, text);
        // The user can try again without restarting the program.
        ui->Button_UpdateDevice->show();
        ui->Button_UpdateDevice->setEnabled(true);
        break;
    case SessionStatus::WaitingBootloader:
    case SessionStatus::Updating:
    case SessionStatus::Succeeded:
    case SessionStatus::Failed:
        setStatus(ui->Label_Message, text);
        break;
    }
}

void TForm_Base::deviceProgressChanged(int done, int total)
{
    ui->ColorProgress_Update->setMaxValue(total);
    ui->ColorProgress_Update->setProgress(done);
    emit progressChanged(done, total);
}

void TForm_Base::deviceUpdateFinished(bool succeeded, const QString &reason)
{
    emit updateFinished(succeeded, reason);
    if (succeeded) {
        showMessage(QString::fromLatin1(TextUpdateCompleted));
        requestTermination();
        return;
    }
    AddLogLine(QString::fromLatin1(TextUpdateFailedLog)
                   .arg(reason)
                   .arg(m_link.session().PacketIndex()));
    // The port stays open; "Update device" starts again from the bootloader entry.
    ui->Button_UpdateDevice->show();
    ui->Button_UpdateDevice->setEnabled(true);
    showMessage(QString::fromLatin1(TextUpdateFailedBox).arg(reason));
}
