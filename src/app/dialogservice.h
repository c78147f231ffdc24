// DialogService: everything modal the window shows to the user, behind one interface so that
// tests can answer the dialogs without a person.
#pragma once

#include <QString>

class QWidget;
class OpenDialogSettings;

class DialogService
{
public:
    enum class ErrorChoice { GoOn, EndProgram };

    virtual ~DialogService();

    // A message box with an OK button; returns when the user has closed it. `detail`, when not
    // empty, says why, below the text.
    virtual void showMessage(QWidget *parent, const QString &text, const QString &detail) = 0;
    // The report of an error that escaped a handler: shows its text and lets the user go on or
    // end the program.
    virtual ErrorChoice reportError(QWidget *parent, const QString &text) = 0;
    // The open-file dialog; returns the chosen path, or an empty text when the user cancelled.
    virtual QString openFile(QWidget *parent, const OpenDialogSettings &settings) = 0;
    // A yes/no question whose default answer is No; true for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &text) = 0;
    // Closes the question askYesNo() shows, as answered No, when what it asked about is over;
    // nothing while none is open (a service that answers at once never has one open).
    virtual void closeQuestion() {}
};
