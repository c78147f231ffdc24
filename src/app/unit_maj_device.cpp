// Steps 3 and 4 of the wizard: the window's side of finding the device, restarting it into its
// bootloader and sending it the firmware. The device link carries the sequence; the handlers here
// read the controls, call the link, and show what it reports.
#include "app/unit_maj.h"

#include "app/dialogservice.h"
#include "text/showntext.h"
#include "ui_unit_maj.h"

#include <exception>

using vostrel::DeviceSession;
using vostrel::SessionStatus;

void TForm_Base::bindDeviceLink()
{
    if (m_setup.clearToSend)
        m_link.setClearToSendCheck(m_setup.clearToSend);
    // The ports are data that the list box shows and the scan goes over, each pass over the list
    // as read again.
    m_link.setPortList(ui->SerialPortList->portList());
    const auto guarded = [this](auto handler) {
        return [this, handler](auto &&...args) { runGuarded([&] { (this->*handler)(args...); }); };
    };
    connect(&m_link, &vostrel::DeviceLink::statusChanged, this,
            guarded(&TForm_Base::deviceStatusChanged));
    connect(&m_link, &vostrel::DeviceLink::progressChanged, this,
            guarded(&TForm_Base::deviceProgressChanged));
    connect(&m_link, &vostrel::DeviceLink::retrying, this, guarded(&TForm_Base::deviceRetrying));
    connect(&m_link, &vostrel::DeviceLink::deviceDetected, this,
            [this](bool) { runGuarded([this] { deviceDetected(); }); });
    connect(&m_link, &vostrel::DeviceLink::scanEnded, this, guarded(&TForm_Base::scanEnded));
    connect(&m_link, &vostrel::DeviceLink::finished, this,
            guarded(&TForm_Base::deviceUpdateFinished));
}

void TForm_Base::refreshPortList()
{
    try {
        ui->SerialPortList->Refresh();
    } catch (const std::exception &error) {
        // A port whose name cannot be read (on Windows, a registry value that is not text) is
        // reported once; the ports read before it are offered and the wizard goes on.
        if (!std::exchange(m_portListErrorReported, true))
            reportError(error);
        const QStringList ports = ui->SerialPortList->portList()->names();
        if (!ports.isEmpty())
            ui->SerialPortList->setText(ports.first());
    }
}

// ---- Step 3: device detection -----------------------------------------------------------------

void TForm_Base::Button_ConnectClick(QObject *Sender)
{
    // The user connected: the wizard's own connect, if its pause still runs, stands down.
    if (Sender) {
        m_wizard.doneByUser(Wizard::Work::Connect);
        armWizardTimer();
    }
    // A device plugged in after the list was filled is found when the list is still empty.
    if (ui->SerialPortList->portList()->isEmpty())
        refreshPortList();
    // No port's name begins or ends with a blank: one typed by a stray key into the box is not
    // part of it.
    const QString port = ui->SerialPortList->Text().trimmed();
    m_connectWithoutAdapter = port.isEmpty() && ui->SerialPortList->portList()->isEmpty();
    // The port the user chose, looked up once here.
    m_link.connectPort(vostrel::DevicePort::resolve(port));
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
    m_link.startScan();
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
    // A late entry (a wait of the wizard that fell due) must not write into a running transfer,
    // nor restart a device that was just updated.
    if (!m_link.accepts(vostrel::SessionRequest::EnterBootloader))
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
        setStatus(ui->Label_Comment3, text);
        break;
    case SessionStatus::OpenPortError: {
        // The status line keeps its short text; why the port did not open is its detail and in
        // the log. Without any adapter there was no port to open.
        // Another program's name among it, shown safely.
        const QString why = m_connectWithoutAdapter ? QString::fromLatin1(TextNoAdapter)
                                                    : vostrel::shownText(reason);
        setStatus(ui->Label_Comment3, text, why);
        AddLogLine(QString::fromLatin1(TextOpenPortErrorLog).arg(why));
        ui->RadioButton_ManualConnect->setChecked(true);
        offerManualChoice();
        break;
    }
    case SessionStatus::Aborted:
        m_updateUnfinished = true;
        setStatus(ui->Label_Message, text,
                  QString::fromLatin1(TextAbortedDetail).arg(QLatin1String(TextFinishTheUpdate)));
        // The user can try again without restarting the program.
        ui->Button_UpdateDevice->show();
        ui->Button_UpdateDevice->setEnabled(true);
        break;
    case SessionStatus::Updating:
        // Nothing to press while the blocks go out, also after a late start request.
        ui->Button_UpdateDevice->setEnabled(false);
        ui->Button_UpdateDevice->hide();
        setStatus(ui->Label_Message, text);
        m_signOfLife.transferStarted(m_setup.session.transfer.maxBlockTries,
                                     m_setup.session.transfer.maxEotTries,
                                     vostrel::WakeTimer::now());
        startSignOfLife();
        break;
    case SessionStatus::Failed:
        setStatus(
            ui->Label_Message, text,
            QString::fromLatin1(TextFailedDetail).arg(reason, QLatin1String(TextFinishTheUpdate)));
        break;
    case SessionStatus::WaitingBootloader:
        setStatus(ui->Label_Message, text);
        startSignOfLife();
        break;
    case SessionStatus::Succeeded:
        setStatus(ui->Label_Message, text);
        break;
    }
}

void TForm_Base::deviceProgressChanged(int done, int total)
{
    m_signOfLife.blocksAcknowledged(done, total, vostrel::WakeTimer::now());
    ui->ColorProgress_Update->setMaxValue(total);
    ui->ColorProgress_Update->setProgress(done);
    emit progressChanged(done, total);
    // A block went through: a retry's explanation is over.
    if (m_link.isTransferring())
        setStatus(ui->Label_Message, DeviceSession::statusText(SessionStatus::Updating));
}

void TForm_Base::deviceRetrying(const vostrel::session::Retry &retry)
{
    // The silence is explained while it lasts.
    m_signOfLife.blockSentAgain(retry.block, retry.attempt, retry.maxTries,
                                vostrel::WakeTimer::now());
    setStatus(ui->Label_Message, DeviceSession::retryText(retry));
}

void TForm_Base::deviceUpdateFinished(const vostrel::session::Finished &outcome)
{
    const QString reason = vostrel::shownText(outcome.reason);
    // A question about closing during the transfer is answered by its end.
    m_dialogs.closeQuestion();
    m_signOfLife.transferEnded();
    m_updateUnfinished = !outcome.succeeded();
    emit updateFinished(outcome.succeeded(), reason);
    if (outcome.succeeded()) {
        showMessage(QString::fromLatin1(TextUpdateCompleted));
        requestTermination();
        return;
    }
    AddLogLine(QString::fromLatin1(TextUpdateFailedLog).arg(reason).arg(outcome.block));
    // "Update device" starts the next attempt from the bootloader entry (on a port that went
    // away, opened again); a start request of the device does not.
    ui->Button_UpdateDevice->show();
    ui->Button_UpdateDevice->setEnabled(true);
    showMessage(QString::fromLatin1(TextUpdateFailedBox).arg(reason));
}
