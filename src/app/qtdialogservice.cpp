#include "app/qtdialogservice.h"

#include "app/opendialogsettings.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {
const char *const ErrorGoOnText = "Go on";
const char *const ErrorEndText = "End program";
// Room left on the screen for the window's frame and title bar, which the desktop adds only once
// the dialog is shown.
const QSize FrameAllowance(16, 48);

QString dialogTitle()
{
    return QString::fromLatin1(QtDialogService::Title);
}

// The screen a dialog over `parent` opens on.
QScreen *screenOf(const QWidget *parent)
{
    if (parent && parent->screen())
        return parent->screen();
    return QGuiApplication::primaryScreen();
}

// A dialog no larger than the screen it opens on: at 200 % on a small screen the file dialog's
// own size would put its buttons below the screen's edge. Qt places a dialog inside the screen
// once it fits.
void fitToScreen(QWidget &dialog, const QWidget *parent)
{
    const QScreen *screen = screenOf(parent);
    if (!screen)
        return;
    const QSize room = screen->availableGeometry().size() - FrameAllowance;
    dialog.resize(dialog.sizeHint().expandedTo(dialog.minimumSizeHint()).boundedTo(room));
}
} // namespace

void QtDialogService::showMessage(QWidget *parent, const QString &text, const QString &detail)
{
    QMessageBox box(QMessageBox::NoIcon, dialogTitle(), text, QMessageBox::Ok, parent);
    box.setInformativeText(detail);
    box.exec();
}

DialogService::ErrorChoice QtDialogService::reportError(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, dialogTitle(), text, QMessageBox::NoButton, parent);
    QPushButton *goOn = box.addButton(QString::fromLatin1(ErrorGoOnText), QMessageBox::AcceptRole);
    box.addButton(QString::fromLatin1(ErrorEndText), QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.exec();
    return box.clickedButton() == goOn ? ErrorChoice::GoOn : ErrorChoice::EndProgram;
}

QString QtDialogService::openFile(QWidget *parent, const OpenDialogSettings &settings)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(settings.qtNameFilters());
    dialog.setDefaultSuffix(settings.defaultSuffix);
    fitToScreen(dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool QtDialogService::askYesNo(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, dialogTitle(), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    m_question = &box;
    return box.exec() == QMessageBox::Yes;
}

void QtDialogService::closeQuestion()
{
    if (m_question)
        m_question->done(QMessageBox::No);
}
