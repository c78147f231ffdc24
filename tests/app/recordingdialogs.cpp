#include "recordingdialogs.h"

void RecordingDialogs::showMessage(QWidget *, const QString &text)
{
    calls.append({Kind::Message, text});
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
    return yesNoAnswer;
}

QStringList RecordingDialogs::texts(Kind kind) const
{
    QStringList result;
    for (const Call &call : calls)
        if (call.kind == kind)
            result << call.text;
    return result;
}
