// QtDialogService: the dialogs of the running program, as QMessageBox and QFileDialog, titled with
// the program's name as the user knows it from the menu.
#pragma once

#include "app/dialogservice.h"

#include <QMessageBox>
#include <QPointer>

class QtDialogService : public DialogService
{
public:
    // The title of every dialog: the name of the desktop entry, not the program's file name.
    static constexpr char Title[] = "Vostrel Firmware Updater";

    void showMessage(QWidget *parent, const QString &text, const QString &detail) override;
    ErrorChoice reportError(QWidget *parent, const QString &text) override;
    QString openFile(QWidget *parent, const OpenDialogSettings &settings) override;
    bool askYesNo(QWidget *parent, const QString &text) override;
    void closeQuestion() override;

private:
    // The question on the screen, if any.
    QPointer<QMessageBox> m_question;
};
