#include "app/qtdialogservice.h"

#include "app/opendialogsettings.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {
const char *const ErrorGoOnText = "Go on";
const char *const ErrorEndText = "End program";
} // namespace

static QString dialogTitle()
{
    return QApplication::applicationDisplayName();
}

void QtDialogService::showMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, dialogTitle(), text, QMessageBox::Ok, parent);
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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool QtDialogService::askYesNo(QWidget *parent, const QString &text)
{
    return QMessageBox::question(parent, dialogTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}
