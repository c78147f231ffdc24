/*
 * Rewrites the pipe-separated filter as Qt name filters.
 */
#include "app/opendialogsettings.h"

#include <QStringList>

QString OpenDialogSettings::qtNameFilters() const
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // A description without a pattern is dropped; "Hex|*.hex;*.ihx" becomes "Hex (*.hex *.ihx)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << QStringLiteral("%1 (%2)").arg(
            parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return filters.join(QStringLiteral(";;"));
}
