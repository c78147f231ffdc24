#include "app/unit_maj.h"

#include "app/centreanchor.h"
#include "app/clientarea.h"
#include "app/datapages.h"
#include "app/dialogservice.h"
#include "app/formaccessible.h"
#include "app/statusdetail.h"
#include "app/stepfocus.h"
#include "app/storedlook.h"
#include "ui_unit_maj.h"
#include "widgets/accessibleevents.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {
// Status labels start out blank; their width holds the space for the texts to come.
constexpr int Message1Blanks = 11;
constexpr int Comment3Blanks = 18;
constexpr int MessageBlanks = 11;
const char *const OpenDialogFilter = "Firmware hex|*.hex";
const char *const OpenDialogDefaultSuffix = "hex";
} // namespace

TForm_Base::TForm_Base(DialogService &dialogs, vostrel::DownloadFactory &downloads, FormSetup setup,
                       QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm_Base>()), m_dialogs(dialogs),
      m_setup(std::move(setup)), m_wizard(m_setup.waits),
      m_firmwareSource(downloads, firmwareSourceOptions()), m_link(m_setup.session)
{
    FormAccessible::install();
    setFont(storedWindowFont());
    ui->setupUi(this);
    applyStoredLook(this);
    placeInClientAreas(this);
    new StepFocus(
        this, {ui->GroupBox_Intro, ui->GroupBox_File, ui->GroupBox_Connexion, ui->GroupBox_Update});
    // The form file cannot keep a carriage return; the text has it as the maker wrote it.
    ui->Label_Comment1->setText(QString::fromLatin1(TextComment1));
    ui->Label_Message1->setText(QString(Message1Blanks, QLatin1Char(' ')));
    ui->Label_Comment3->setText(QString(Comment3Blanks, QLatin1Char(' ')));
    ui->Label_Message->setText(QString(MessageBlanks, QLatin1Char(' ')));
    ui->PageControl_DataFile->setCurrentWidget(ui->TabSheet_Log);
    // A screen reader names the bar by its step.
    ui->ColorProgress_Update->setAccessibleName(ui->GroupBox_Update->title());
    m_dataPages = new DataPages(ui->PageControl_DataFile, ui->TabSheet_Log, ui->TabSheet_Hex,
                                ui->TabSheet_Bin);

    for (QWidget *control : std::initializer_list<QWidget *>{
             ui->Label_Comment1, ui->Button_Ready, ui->Label_Comment2, ui->Label_Message1,
             ui->Button_Connect, ui->Label_Comment3, ui->Button_UpdateDevice, ui->Label_Message})
        CentreAnchor::attach(control, Qt::Horizontal);
    CentreAnchor::attach(ui->ColorProgress_Update, Qt::Horizontal | Qt::Vertical);
    // Enter and the keypad's Enter press the focused button, as on Windows; Space already does.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(true);

    // The list offers the ports of the device's adapter family only.
    ui->SerialPortList->portList()->detectDeviceAdaptersOnly();
    if (m_setup.portSource)
        ui->SerialPortList->setPortSource(m_setup.portSource);
    OpenDialog.filter = QString::fromLatin1(OpenDialogFilter);
    OpenDialog.defaultSuffix = QString::fromLatin1(OpenDialogDefaultSuffix);

    // Waits never end early: the wizard is only woken at or after the time it asked for.
    connect(&m_wizardTimer, &vostrel::WakeTimer::due, this, [this] {
        runGuarded([this] { startWizardWork(m_wizard.takeDue(vostrel::WakeTimer::now())); });
        armWizardTimer();
    });

    m_lifeTimer.setInterval(m_setup.signOfLifePeriod);
    connect(&m_lifeTimer, &QTimer::timeout, this,
            [this] { runGuarded([this] { showSignOfLife(); }); });

    bindHandlers();
    bindFirmwareSource();
    bindDeviceLink();

    // An error that escapes the window's creation goes to the error report; when the user goes
    // on, the window opens as far as it was set up.
    runGuarded([this] { FormCreate(this); });
}

TForm_Base::~TForm_Base() = default;

void TForm_Base::bindHandlers()
{
    // A press reaches its handler only from a control the user can see: a key on a control whose
    // step has gone, or a click() from elsewhere, changes nothing.
    const auto bindPress = [this](QAbstractButton *button, void (TForm_Base::*handler)(QObject *)) {
        connect(button, &QAbstractButton::clicked, this, [this, button, handler] {
            if (button->isVisibleTo(this))
                runGuarded([&] { (this->*handler)(button); });
        });
    };
    bindPress(ui->Button_Ready, &TForm_Base::Button_ReadyClick);
    bindPress(ui->Button_LoadFile, &TForm_Base::Button_LoadFileClick);
    bindPress(ui->Button_Download, &TForm_Base::Button_DownloadClick);
    // The box is hidden before anyone sees it; "Ready to update !" changes it.
    connect(ui->CheckBox_Encrypted, &QCheckBox::toggled, this,
            [this] { runGuarded([this] { CheckBox_EncryptedChange(ui->CheckBox_Encrypted); }); });
    bindPress(ui->RadioButton_ManualConnect, &TForm_Base::RadioButton_ManualConnectClick);
    bindPress(ui->RadioButton_AutoConnect, &TForm_Base::RadioButton_AutoConnectClick);
    bindPress(ui->Button_Connect, &TForm_Base::Button_ConnectClick);
    bindPress(ui->Button_UpdateDevice, &TForm_Base::Button_UpdateDeviceClick);
    // Enter in the port box connects to the port it shows, typed or picked.
    connect(ui->SerialPortList, &TSerialPortList::confirmed, this, [this] {
        if (ui->SerialPortList->isVisibleTo(this) && ui->Button_Connect->isEnabled())
            runGuarded([this] { Button_ConnectClick(ui->SerialPortList); });
    });
}

void TForm_Base::FormCreate(QObject * /*Sender*/)
{
    // The device's replies are cut at their terminator by the device link.
    m_firmwareSource.keyCipher(QByteArray(vostrel::build::FirmwarePassphrase));
    refreshPortList();

    m_wizard.setStep(1);

    setFixedSize(ClientWidth, ClientHeight);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    ui->GroupBox_Intro->move(GroupBoxLeft, GroupBoxTop);
    ui->GroupBox_File->setGeometry(GroupBoxLeft, GroupBoxTop, ui->GroupBox_File->width(),
                                   GroupBoxHeight);
    ui->GroupBox_File->hide();
    ui->Button_LoadFile->hide();
    ui->Button_Download->hide();
    ui->GroupBox_Connexion->setGeometry(GroupBoxLeft, GroupBoxTop, ui->GroupBox_Connexion->width(),
                                        GroupBoxHeight);
    ui->GroupBox_Connexion->hide();
    ui->RadioButton_ManualConnect->hide();
    ui->RadioButton_AutoConnect->hide();
    ui->Edit_Filename->hide();
    ui->GroupBox_Update->move(GroupBoxLeft, GroupBoxTop);
    ui->GroupBox_Update->hide();
    ui->Button_UpdateDevice->hide();
    ui->PageControl_DataFile->hide();
    // GroupBox_Update repaints its progress bar often; Qt paints every widget through an
    // off-screen buffer already, so it needs no flag of its own.

    m_firmwareSource.createWorkingFolder();
}

vostrel::FirmwareAcquisition::Options TForm_Base::firmwareSourceOptions()
{
    vostrel::FirmwareAcquisition::Options options;
    // The box is read for every line, as the loader asks for each one.
    options.encrypted = [this] { return ui->CheckBox_Encrypted->isChecked(); };
    // One firmware file per run: the key is gone once the image is built.
    options.burnCipherAfterLoad = true;
    const std::function<QString()> profile = m_setup.profileFolder;
    options.profileFolder = [profile] { return profile ? profile() : QString(); };
    options.stallTimeout = m_setup.downloadStallTimeout;
    return options;
}

void TForm_Base::FormClose(QObject * /*Sender*/)
{
    m_wizard.cancelWaits();
    m_wizardTimer.stop();
    m_lifeTimer.stop();
    // Whatever runs on the device stops, and its port closes.
    m_link.close();
    requestTermination();
}

void TForm_Base::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Step 1's box is there from the start; it is entered when the window first shows.
    if (!std::exchange(m_shown, true) && m_wizard.Step() == 1)
        emit stepEntered(1, ui->GroupBox_Intro->title());
}

void TForm_Base::closeEvent(QCloseEvent *event)
{
    if (!mayEnd()) {
        event->ignore();
        return;
    }
    runGuarded([this] { FormClose(this); });
    event->accept();
}

bool TForm_Base::mayEnd()
{
    // Half-written firmware can leave the device without a working program: ask first.
    const char *question = isTransferRunning()  ? TextCloseWhileUpdating
                           : m_updateUnfinished ? TextCloseUnfinished
                                                : nullptr;
    return !question || m_dialogs.askYesNo(this, QString::fromLatin1(question));
}

void TForm_Base::Button_ReadyClick(QObject * /*Sender*/)
{
    // Step 1's button: nothing sets the wizard back to step 2 from a later step.
    if (m_wizard.Step() != 1)
        return;
    // The list is filled anew here, so that a device plugged in after start-up is offered in
    // step 3.
    refreshPortList();
    ui->CheckBox_Encrypted->setChecked(true);
    ui->CheckBox_Encrypted->hide();
    m_wizard.setStep(2);
    GoToStep();
}

void TForm_Base::GoToStep()
{
    const Wizard::Transition transition = m_wizard.GoToStep(vostrel::WakeTimer::now());
    armWizardTimer();
    if (transition.shown == 0)
        return;
    showStep(transition.shown);
    if (transition.shown == 2) {
        setStatus(ui->Label_Message1, QString::fromLatin1(TextDownloading));
        setStatus(ui->Label_Comment2, QString::fromLatin1(TextDownloadTheFile));
    }
    startWizardWork(transition.now);
}

void TForm_Base::showStep(qint32 step)
{
    QGroupBox *const boxes[] = {ui->GroupBox_Intro, ui->GroupBox_File, ui->GroupBox_Connexion,
                                ui->GroupBox_Update};
    // One step's box at a time: the one before goes, the new one comes.
    for (int k = 0; k < 4; ++k)
        if (k != step - 1)
            boxes[k]->hide();
    boxes[step - 1]->show();
    emit stepEntered(step, boxes[step - 1]->title());
}

void TForm_Base::startWizardWork(Wizard::Work work)
{
    switch (work) {
    case Wizard::Work::None:
        break;
    case Wizard::Work::Download:
        Button_DownloadClick();
        break;
    case Wizard::Work::Connect:
        Button_ConnectClick();
        break;
    case Wizard::Work::UpdateDevice:
        Button_UpdateDeviceClick();
        break;
    }
}

void TForm_Base::armWizardTimer()
{
    m_wizardTimer.wakeAt(m_wizard.nextWake());
}

void TForm_Base::startSignOfLife()
{
    if (!m_lifeTimer.isActive())
        m_lifeTimer.start();
}

void TForm_Base::showSignOfLife()
{
    const vostrel::DeviceSession::Time now = vostrel::WakeTimer::now();
    bool waiting = false;
    // The label keeps "Downloading file..." and "Waiting  bootloader..."; its detail moves.
    if (m_signOfLife.isDownloading() && m_firmwareSource.isDownloading()) {
        waiting = true;
        setStatusDetail(ui->Label_Message1, m_signOfLife.downloadText(now));
        if (m_signOfLife.downloadIdle(now) >= m_setup.downloadStallOffer)
            offerLocalFileMeanwhile();
    }
    if (m_link.phase() == vostrel::SessionPhase::Waking) {
        waiting = true;
        setStatusDetail(ui->Label_Message, SignOfLife::wakeUpText(m_link.bootRetries(),
                                                                  m_setup.session.maxBootRetries));
    }
    if (m_link.isTransferring()) {
        waiting = true;
        setStatusDetail(ui->Label_Message, m_signOfLife.silenceText(now));
    }
    if (!waiting)
        m_lifeTimer.stop();
}

void TForm_Base::setStatus(QLabel *label, const QString &text, const QString &detail)
{
    setStatusDetail(label, detail);
    if (label->text() == text)
        return;
    label->setText(text);
    // Qt tells assistive technology that the label's name changed; the alert asks it to say the
    // new status, as it says a message box, although the label never has the focus.
    QAccessibleEvent announcement(label, QAccessible::Alert);
    AccessibleEvents::notify(announcement);
    emit statusTextChanged(label->objectName(), text);
}

void TForm_Base::showMessage(const QString &text, const QString &detail)
{
    emit messageShown(text);
    m_dialogs.showMessage(this, text, detail);
}

void TForm_Base::AddLogLine(const QString &text)
{
    m_dataPages->addLogLine(text);
}

void TForm_Base::centreOnScreen()
{
    QScreen *target = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!target)
        return;
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), target->availableGeometry()));
}

void TForm_Base::requestTermination()
{
    m_terminationRequested = true;
    emit terminationRequested();
}

void TForm_Base::runGuarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        reportError(QString::fromUtf8(error.what()));
    }
}

void TForm_Base::reportError(const QString &text)
{
    if (m_dialogs.reportError(this, text) == DialogService::ErrorChoice::GoOn)
        return;
    // "End program" is a way out like closing the window, and ends what runs on the device the
    // same way.
    if (!mayEnd())
        return;
    m_link.close();
    // The choice may come while the window is still being created, before anyone listens to
    // the signal; it is delivered from the event loop.
    m_terminationRequested = true;
    QMetaObject::invokeMethod(this, &TForm_Base::requestTermination, Qt::QueuedConnection);
}
