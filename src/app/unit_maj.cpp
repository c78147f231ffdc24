#include "app/unit_maj.h"

#include "app/centreanchor.h"
#include "app/clientarea.h"
#include "app/dialogservice.h"
#include "protocol/wire.h"
#include "ui_unit_maj.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {
// Status labels start out blank; their width holds the space for the texts to come.
constexpr int Message1Blanks = 11;
constexpr int Comment3Blanks = 18;
constexpr int MessageBlanks = 11;
// The window's own font, which the controls without a font of their own take.
const char *const WindowFontFamily = "Arial";
constexpr int WindowFontPixelSize = 11;
const char *const OpenDialogFilter = "Firmware hex|*.hex";
const char *const OpenDialogDefaultSuffix = "hex";

QString withTrailingSeparator(const QString &path)
{
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || path.endsWith(QDir::separator()))
        return path;
    return path + QDir::separator();
}

// Creates one folder; the error carries the operating system's reason.
void createFolder(const QString &path)
{
#ifdef Q_OS_WIN
    const std::filesystem::path native(path.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
#endif
    std::error_code error;
    const bool created = std::filesystem::create_directory(native, error);
    if (!error && !created && !QFileInfo(path).isDir())
        error = std::make_error_code(std::errc::file_exists);
    if (error)
        throw std::runtime_error(QString::fromLatin1(TForm_Base::TextFolderError)
                                     .arg(path, QString::fromLocal8Bit(error.message()))
                                     .toStdString());
}
} // namespace

TForm_Base::TForm_Base(DialogService &dialogs, FormSetup setup, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm_Base>()), m_dialogs(dialogs),
      m_setup(std::move(setup))
{
    setFont(defaultWindowFont());
    ui->setupUi(this);
    placeInClientAreas(this);
    ui->Label_Message1->setText(QString(Message1Blanks, QLatin1Char(' ')));
    ui->Label_Comment3->setText(QString(Comment3Blanks, QLatin1Char(' ')));
    ui->Label_Message->setText(QString(MessageBlanks, QLatin1Char(' ')));
    ui->PageControl_DataFile->setCurrentWidget(ui->TabSheet_Log);

    for (QWidget *control : std::initializer_list<QWidget *>{
             ui->Label_Comment1, ui->Button_Ready, ui->Label_Comment2, ui->Label_Message1,
             ui->Button_Connect, ui->Label_Comment3, ui->Button_UpdateDevice, ui->Label_Message})
        CentreAnchor::attach(control, Qt::Horizontal);
    CentreAnchor::attach(ui->ColorProgress_Update, Qt::Horizontal | Qt::Vertical);

    Timer_Connexion.setParent(this);
    Timer_Connexion.setInterval(m_setup.timerPeriod);
    Timer_Boot.setParent(this);
    Timer_Boot.setInterval(m_setup.timerPeriod);
    setUpDeviceLink();
    OpenDialog.filter = QString::fromLatin1(OpenDialogFilter);
    OpenDialog.defaultSuffix = QString::fromLatin1(OpenDialogDefaultSuffix);

    bindHandlers();

    // An error that escapes the window's creation goes to the error report; when the user goes
    // on, the window opens as far as it was set up.
    runGuarded([this] { FormCreate(this); });
}

QFont TForm_Base::defaultWindowFont()
{
    QFont font(QString::fromLatin1(WindowFontFamily));
    font.setPixelSize(WindowFontPixelSize);
    return font;
}

TForm_Base::~TForm_Base()
{
    cancelWaits();
}

void TForm_Base::bindHandlers()
{
    const auto bind = [this](auto *sender, auto signal, void (TForm_Base::*handler)(QObject *)) {
        connect(sender, signal, this,
                [this, sender, handler] { runGuarded([&] { (this->*handler)(sender); }); });
    };
    bind(ui->Button_Ready, &QPushButton::clicked, &TForm_Base::Button_ReadyClick);
    bind(ui->Button_LoadFile, &QPushButton::clicked, &TForm_Base::Button_LoadFileClick);
    bind(ui->Button_Download, &QPushButton::clicked, &TForm_Base::Button_DownloadClick);
    bind(ui->CheckBox_Encrypted, &QCheckBox::toggled, &TForm_Base::CheckBox_EncryptedChange);
    bind(ui->RadioButton_ManualConnect, &QRadioButton::clicked,
         &TForm_Base::RadioButton_ManualConnectClick);
    bind(ui->RadioButton_AutoConnect, &QRadioButton::clicked,
         &TForm_Base::RadioButton_AutoConnectClick);
    bind(ui->Button_Connect, &QPushButton::clicked, &TForm_Base::Button_ConnectClick);
    bind(ui->Button_UpdateDevice, &QPushButton::clicked, &TForm_Base::Button_UpdateDeviceClick);
    bind(&Timer_Connexion, &QTimer::timeout, &TForm_Base::Timer_ConnexionTimer);
    bind(&Timer_Boot, &QTimer::timeout, &TForm_Base::Timer_BootTimer);
    bindDeviceHandlers();
}

void TForm_Base::FormCreate(QObject * /*Sender*/)
{
    // Every read returns the text in front of the terminator.
    SerialPort.setEndString(QByteArray(vostrel::wire::ReplyTerminator));
    // 2. Cipher: KeyFromPassphrase with the built-in passphrase.
    Cipher.KeyFromPassphrase(QByteArray(vostrel::build::FirmwarePassphrase),
                             &vostrel::TSha256Hash::create);
    ui->SerialPortList->Refresh();

    Step = 1;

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

    createWorkingFolder();
}

void TForm_Base::createWorkingFolder()
{
    const QString dataFolder = QString::fromLatin1(DataFolderName);
    DataDir = UserProfileFolder() + dataFolder;
    if (QFileInfo(DataDir).isDir()) {
        DataDirCreated = false;
    } else {
        DataDirCreated = true;
        createFolder(DataDir);
    }

    DataDir = UserProfileFolder() + dataFolder + QDir::separator() +
              QString::fromLatin1(UpdateFolderName) + QDir::separator();
    if (!QFileInfo(DataDir).isDir())
        createFolder(DataDir);
}

QString TForm_Base::UserProfileFolder() const
{
    return withTrailingSeparator(m_setup.profileFolder ? m_setup.profileFolder() : QString());
}

void TForm_Base::FormClose(QObject * /*Sender*/)
{
    cancelWaits();
    Timer_Connexion.stop();
    Timer_Boot.stop();
    m_answerTimer.stop();
    if (SerialPort.Active())
        SerialPort.Close();
    requestTermination();
}

void TForm_Base::closeEvent(QCloseEvent *event)
{
    // Half-written firmware can leave the device without a working program: ask first.
    if (isTransferRunning() &&
        !m_dialogs.askYesNo(this, QString::fromLatin1(TextCloseWhileUpdating))) {
        event->ignore();
        return;
    }
    runGuarded([this] { FormClose(this); });
    event->accept();
}

void TForm_Base::Button_ReadyClick(QObject * /*Sender*/)
{
    // The list is filled anew here, so that a device plugged in after start-up is offered in
    // step 3.
    ui->SerialPortList->Refresh();
    ui->CheckBox_Encrypted->setChecked(true);
    ui->CheckBox_Encrypted->hide();
    Step = 2;
    GoToStep();
}

void TForm_Base::GoToStep()
{
    switch (Step) {
    case 2:
        cancelWaits();
        ui->GroupBox_Intro->hide();
        ui->GroupBox_File->show();
        ui->Label_Message1->setText(QString::fromLatin1(TextDownloading));
        ui->Label_Comment2->setText(QString::fromLatin1(TextDownloadTheFile));
        // The download runs in the background and moves the wizard on when it has ended; the
        // window stays responsive meanwhile, so no further pause follows it here.
        Button_DownloadClick();
        break;
    case 3:
        cancelWaits();
        ui->GroupBox_File->hide();
        ui->GroupBox_Connexion->show();
        startWait(m_setup.waits.beforeConnect, [this] { Button_ConnectClick(); });
        break;
    case 4:
        cancelWaits();
        ui->GroupBox_Connexion->hide();
        ui->GroupBox_Update->show();
        startWait(m_setup.waits.beforeUpdate, [this] { Button_UpdateDeviceClick(); });
        break;
    default:
        break;
    }
}

void TForm_Base::AddLogLine(const QString &text)
{
    QTextDocument *document = ui->Memo->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // An empty memo has no line yet; every later line starts a new block.
    if (m_logLines > 0 || !document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    ++m_logLines;

    QTextCursor caret = ui->Memo->textCursor();
    caret.setPosition(ui->Memo->toPlainText().length());
    ui->Memo->setTextCursor(caret);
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
        reportError(error);
    }
}

void TForm_Base::reportError(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    if (m_dialogs.reportError(this, text) == DialogService::ErrorChoice::GoOn)
        return;
    // The choice may come while the window is still being created, before anyone listens to
    // the signal; it is delivered from the event loop.
    m_terminationRequested = true;
    QMetaObject::invokeMethod(this, &TForm_Base::requestTermination, Qt::QueuedConnection);
}

void TForm_Base::startWait(std::chrono::milliseconds duration, std::function<void()> then)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(duration);
    connect(timer, &QTimer::timeout, this, [this, timer, then = std::move(then)] {
        std::erase(m_waits, timer);
        timer->deleteLater();
        runGuarded(then);
    });
    m_waits.push_back(timer);
    timer->start();
}

void TForm_Base::cancelWaits()
{
    for (QTimer *timer : m_waits) {
        timer->stop();
        timer->deleteLater();
    }
    m_waits.clear();
}
