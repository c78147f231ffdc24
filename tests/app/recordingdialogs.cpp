/*
 * Logs each dialog request in calls and answers from fields the test has preset, without showing a
 * widget. Only askYesNo can wait: it then runs a nested event loop, which either a timer or
 * closeQuestion ends.
 */
#include "recordingdialogs.h"

#include <QEventLoop>
#include <QTimer>

void RecordingDialogs::showMessage(QWidget *, const QString &text, const QString &detail)
{
    calls.append({Kind::Message, text, detail});
}

DialogService::ErrorChoice RecordingDialogs::reportError(QWidget *, const QString &text)
{
    calls.append({Kind::Error, text});
    return errorAnswer;
}

QString RecordingDialogs::openFile(QWidget *, const OpenDialogSettings &settings)
{
    calls.append({Kind::OpenFile, settings.filter});
    lastOpenDialog = settings;
    return openFileAnswer;
}

bool RecordingDialogs::askYesNo(QWidget *, const QString &text)
{
    calls.append({Kind::YesNo, text});
    if (!questionOpenFor)
        return yesNoAnswer;
    QEventLoop open;
    QTimer::singleShot(*questionOpenFor, &open, &QEventLoop::quit);
    m_openQuestion = &open;
    // The count tells the two endings apart: if closeQuestion raises it from 0 to 1 during the
    // loop, the answer is No even when yesNoAnswer is true.
    const int closedBefore = questionsClosed;
    open.exec();
    m_openQuestion = nullptr;
    return questionsClosed == closedBefore && yesNoAnswer;
}

void RecordingDialogs::closeQuestion()
{
    // With no question open this returns before counting, so questionsClosed stays unchanged.
    if (!m_openQuestion)
        return;
    ++questionsClosed;
    m_openQuestion->quit();
}

QStringList RecordingDialogs::messageDetails() const
{
    QStringList result;
    for (const Call &call : calls)
        if (call.kind == Kind::Message)
            result << call.detail;
    return result;
}

QStringList RecordingDialogs::texts(Kind kind) const
{
    QStringList result;
    for (const Call &call : calls)
        if (call.kind == kind)
            result << call.text;
    return result;
}
