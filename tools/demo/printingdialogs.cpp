/*
 * Stands in for a person at the dialogs: each call formats one line, passes it to the sink and
 * returns a fixed answer without waiting. The sink is called unchecked, so it must be set, while
 * onMessage may stay empty. It runs after the line is out.
 */
#include "demo/printingdialogs.h"

#include "app/opendialogsettings.h"

namespace vostrel {

QString PrintingDialogs::oneLine(const QString &text)
{
    QString line = text;
    // The pair goes first: replacing the line feeds before it would leave a raw carriage return in
    // the line.
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n"));
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return line;
}

QString PrintingDialogs::messageLine(const QString &text, const QString &detail)
{
    if (detail.isEmpty())
        return QString::fromLatin1(MessageLine).arg(oneLine(text));
    return QString::fromLatin1(MessageDetailLine).arg(oneLine(text), oneLine(detail));
}

void PrintingDialogs::showMessage(QWidget * /*parent*/, const QString &text, const QString &detail)
{
    m_sink(messageLine(text, detail));
    if (onMessage)
        onMessage(text);
}

DialogService::ErrorChoice PrintingDialogs::reportError(QWidget * /*parent*/, const QString &text)
{
    m_sink(QString::fromLatin1(ErrorLine).arg(oneLine(text)));
    return ErrorChoice::GoOn;
}

QString PrintingDialogs::openFile(QWidget * /*parent*/, const OpenDialogSettings &settings)
{
    m_sink(QString::fromLatin1(OpenFileLine).arg(settings.filter, openFileAnswer));
    return openFileAnswer;
}

bool PrintingDialogs::askYesNo(QWidget * /*parent*/, const QString &text)
{
    m_sink(QString::fromLatin1(YesNoLine).arg(oneLine(text)));
    return false;
}

} // namespace vostrel
