// Steps 3 and 4 of the wizard: finding the device on a serial port, restarting it into its
// bootloader and sending it the firmware.
#include "app/unit_maj.h"

#include "app/dialogservice.h"
#include "protocol/wire.h"
#include "ui_unit_maj.h"

#include <chrono>

namespace {
// The device takes a moment after "~" before its bootloader listens.
constexpr std::chrono::milliseconds BootEntrySettle{5};

QByteArray wireText(const char *text)
{
    return QByteArray(text);
}
} // namespace

void TForm_Base::setUpDeviceLink()
{
    // The port and the list as stored with the window: 115200 8N1 without flow control, the
    // list offering FTDI adapters only (set by the layout).
    SerialPort.setParent(this);
    SerialPort.setBaudRate(br115200);
    SerialPort.setDataBits(db8bits);
    SerialPort.setParity(pNone);
    SerialPort.setStopBits(sbOne);
    SerialPort.setFlowControl(fcNone);
    SerialPort.setDevice(QString::fromLatin1(TSerialPort::DefaultDevice));
    SerialPort.setVersion(QString::fromLatin1(SerialPortVersion));
    if (m_setup.portSource)
        ui->SerialPortList->setPortSource(m_setup.portSource);

    m_answerTimer.setParent(this);
    m_answerTimer.setSingleShot(true);
}

void TForm_Base::bindDeviceHandlers()
{
    SerialPort.setOnRxData(
        [this](QObject *sender) { runGuarded([this, sender] { SerialPortRxData(sender); }); });
    SerialPort.setOnError([this](QObject * /*sender*/, const QString &reason) {
        runGuarded([this, &reason] { SerialPortError(reason); });
    });
    connect(&m_answerTimer, &QTimer::timeout, this, [this] {
        runGuarded([this] {
            if (isTransferRunning())
                advanceTransfer(m_sender->onTimeout());
        });
    });
}

// ---- Step 3: device detection -----------------------------------------------------------------

void TForm_Base::Button_ConnectClick(QObject * /*Sender*/)
{
    try {
        // A device plugged in after the list was filled is found when the list is still empty.
        if (ui->SerialPortList->count() == 0)
            ui->SerialPortList->Refresh();
        SerialPort.setDevice(ui->SerialPortList->Text());
        SerialPort.Open();
        ui->Label_Comment3->setText(QString::fromLatin1(TextPortOpened));
        SerialPort.WriteData(wireText(vostrel::wire::Probe));
        Step = 4;
        // The manual connect does not wait for the device's answer; a failure of the step-4
        // entry still counts as a failed connect.
        startWait(m_setup.waits.afterProbe, [this] {
            try {
                GoToStep();
            } catch (const std::exception &) {
                connectFailed();
            }
        });
    } catch (const std::exception &) {
        connectFailed();
    }
}

void TForm_Base::connectFailed()
{
    ui->Label_Comment3->setText(QString::fromLatin1(TextOpenPortError));
    ui->RadioButton_ManualConnect->setChecked(true);
    ui->SerialPortList->show();
    ui->Button_Connect->show();
}

void TForm_Base::RadioButton_ManualConnectClick(QObject * /*Sender*/)
{
    ui->SerialPortList->show();
    ui->Button_Connect->show();
    Timer_Connexion.stop();
}

void TForm_Base::RadioButton_AutoConnectClick(QObject * /*Sender*/)
{
    ui->SerialPortList->hide();
    ui->Button_Connect->hide();
    Timer_Connexion.start();
}

void TForm_Base::Timer_ConnexionTimer(QObject * /*Sender*/)
{
    // Closing a port waits for its output to drain; a tick that falls due meanwhile must not
    // open or close the port under the running one.
    if (m_tickRunning)
        return;
    m_tickRunning = true;
    const struct TickEnd
    {
        bool &running;
        ~TickEnd() { running = false; }
    } tickEnd{m_tickRunning};

    if (PortIndex > 0) {
        try {
            SerialPort.Close();
        } catch (const std::exception &) {
        }
    }
    if (PortIndex < ui->SerialPortList->count()) {
        try {
            const QString device = ui->SerialPortList->itemText(PortIndex);
            SerialPort.setDevice(device);
            SerialPort.Open();
            const bool clearToSend =
                m_clearToSend ? m_clearToSend(device) : SerialPort.ClearToSend();
            if (clearToSend) {
                try {
                    SerialPort.WriteData(wireText(vostrel::wire::Probe));
                } catch (const std::exception &) {
                }
            }
        } catch (const std::exception &) {
        }
        ++PortIndex;
        return;
    }

    // The pass is over. The next one goes over the refreshed list from its first port.
    Timer_Connexion.stop();
    PortIndex = 0;
    ui->SerialPortList->Refresh();
    ++ScanCycles;
    if (ScanCycles < MaxScanCycles) {
        Timer_Connexion.start();
    } else {
        ui->SerialPortList->show();
        ui->Button_Connect->show();
    }
}

// ---- Step 4: bootloader entry and transfer ----------------------------------------------------

void TForm_Base::Button_UpdateDeviceClick(QObject * /*Sender*/)
{
    // A late entry (a wait of the wizard that fell due) must not write into a running transfer.
    if (isTransferRunning())
        return;
    // From here on every read returns raw bytes; nothing sets the terminator back.
    SerialPort.setEndString(QByteArray());
    ui->Button_UpdateDevice->setEnabled(false);
    ui->ColorProgress_Update->setProgress(0);
    ui->Label_Message->setText(QString::fromLatin1(TextWaitingBootloader));
    SerialPort.WriteData(wireText(vostrel::wire::RestartCommand));
    SerialPort.WriteData(wireText(vostrel::wire::RestartConfirm));
    PacketIndex = 0;
    BootRetries = 0;
    Timer_Boot.stop();
    startWait(BootEntrySettle, [this] {
        if (!isTransferRunning())
            Timer_Boot.start();
    });
}

void TForm_Base::Timer_BootTimer(QObject * /*Sender*/)
{
    if (BootRetries < MaxBootRetries) {
        ++BootRetries;
        SerialPort.WriteData(wireText(vostrel::wire::WakeUp));
        return;
    }
    ui->Label_Message->setText(QString::fromLatin1(TextAborted));
    Timer_Boot.stop();
    // The user can try again without restarting the program.
    ui->Button_UpdateDevice->show();
    ui->Button_UpdateDevice->setEnabled(true);
}

void TForm_Base::SerialPortRxData(QObject * /*Sender*/)
{
    const QByteArray data = SerialPort.ReadData();
    if (data.isEmpty())
        return;

    // While blocks go out, everything the bootloader says is its answer to them; a "C" among
    // it never starts a second transfer.
    if (isTransferRunning()) {
        advanceTransfer(m_sender->onBytes(data));
        return;
    }

    // Probe reply. Only detection takes it, and only once: the manual connect's own wait or an
    // earlier reply has already moved the wizard on when Step is 4.
    if (data == vostrel::wire::ProbeReply && Step == 3) {
        Timer_Connexion.stop();
        ui->Label_Comment3->setText(QString::fromLatin1(TextDeviceConnected));
        Step = 4;
        GoToStep();
    }

    // Start reply: the bootloader asks for CRC blocks. Further bytes of the same read are
    // ignored. After a completed update the device runs its new firmware; nothing starts again.
    if (data.front() == vostrel::wire::StartRequest &&
        !(m_sender && m_sender->state() == vostrel::XmodemSender::State::Succeeded)) {
        Timer_Boot.stop();
        // The scan would close the port under the transfer.
        Timer_Connexion.stop();
        ui->Label_Message->setText(QString::fromLatin1(TextUpdating));
        PacketIndex = 1;
        SendFirmware();
    }
}

void TForm_Base::SendFirmware()
{
    m_sender = std::make_unique<vostrel::XmodemSender>(FirmwareBuffer().constData(), FirmwareSize(),
                                                       m_setup.transfer);
    ui->ColorProgress_Update->setMaxValue(m_sender->blockCount());
    advanceTransfer(m_sender->start());
}

void TForm_Base::advanceTransfer(const QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        SerialPort.WriteBuffer(bytes.constData(), qint32(bytes.size()));
        if (m_sender->isRunning())
            m_answerTimer.start(m_sender->timeoutMs());
    }
    PacketIndex = m_sender->packetIndex();
    ui->ColorProgress_Update->setProgress(m_sender->acknowledgedBlocks());

    switch (m_sender->state()) {
    case vostrel::XmodemSender::State::Succeeded:
        m_answerTimer.stop();
        transferSucceeded();
        break;
    case vostrel::XmodemSender::State::Failed:
        m_answerTimer.stop();
        transferFailed();
        break;
    default:
        break;
    }
}

void TForm_Base::transferSucceeded()
{
    ui->Label_Message->setText(QString::fromLatin1(TextSuccess));
    m_dialogs.showMessage(this, QString::fromLatin1(TextUpdateCompleted));
    requestTermination();
}

void TForm_Base::transferFailed()
{
    const QString reason = m_sender->failureText();
    ui->Label_Message->setText(QString::fromLatin1(TextUpdateFailed));
    AddLogLine(QString::fromLatin1(TextUpdateFailedLog)
                   .arg(reason)
                   .arg(m_sender->packetIndex())
                   .arg(m_sender->tries()));
    // The port stays open; "Update device" starts again from the bootloader entry.
    ui->Button_UpdateDevice->show();
    ui->Button_UpdateDevice->setEnabled(true);
    m_dialogs.showMessage(this, QString::fromLatin1(TextUpdateFailedBox).arg(reason));
}

void TForm_Base::SerialPortError(const QString & /*reason*/)
{
    // The port has closed itself (the adapter was unplugged): a transfer cannot go on.
    if (!isTransferRunning())
        return;
    m_sender->onDisconnected();
    advanceTransfer({});
}
