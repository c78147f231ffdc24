// QtDialogService: the dialogs of the running program, as QMessageBox and QFileDialog.
#pragma once

#include "app/dialogservice.h"

class QtDialogService : public DialogService
{
public:
    void showMessage(QWidget *parent, const QString &text) override;
    ErrorChoice reportError(QWidget *parent, const QString &text) override;
    QString openFile(QWidget *parent, const OpenDialogSettings &settings) override;
    bool askYesNo(QWidget *parent, const QString &text) override;
};
