// RecordingDialogs: a dialogs service for tests. It records every dialog the window shows and
// answers with the choices the test has set.
#pragma once

#include "app/dialogservice.h"
#include "app/opendialogsettings.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

class QEventLoop;

class RecordingDialogs : public DialogService
{
public:
    enum class Kind { Message, Error, OpenFile, YesNo };
    struct Call
    {
        Kind kind;
        QString text;
        QString detail = {}; // of a message box
    };

    void showMessage(QWidget *parent, const QString &text, const QString &detail) override;
    ErrorChoice reportError(QWidget *parent, const QString &text) override;
    QString openFile(QWidget *parent, const OpenDialogSettings &settings) override;
    bool askYesNo(QWidget *parent, const QString &text) override;
    void closeQuestion() override;

    // The texts of the calls of one kind, in order.
    QStringList texts(Kind kind) const;
    // The details of the message boxes, in order.
    QStringList messageDetails() const;

    QList<Call> calls;
    // The settings the last open-file dialog was shown with.
    OpenDialogSettings lastOpenDialog;

    ErrorChoice errorAnswer = ErrorChoice::GoOn;
    QString openFileAnswer;
    bool yesNoAnswer = false;
    // When set, a question stays open this long, the event loop running, as a person reads it;
    // it is answered with yesNoAnswer then, or with No when closeQuestion() closes it first.
    std::optional<std::chrono::milliseconds> questionOpenFor;
    // Questions closed by closeQuestion() while they were open.
    int questionsClosed = 0;

private:
    QEventLoop *m_openQuestion = nullptr;
};
