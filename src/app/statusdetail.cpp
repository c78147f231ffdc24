#include "app/statusdetail.h"

#include <QLabel>
#include <QString>

void setStatusDetail(QLabel *label, const QString &detail)
{
    label->setAccessibleDescription(detail);
    // As rich text a tooltip wraps at the screen's edge; plain text runs on in one line.
    QString tip;
    if (!detail.isEmpty())
        tip = QStringLiteral("<p>") +
              detail.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
              QStringLiteral("</p>");
    label->setToolTip(tip);
}
