#include "flash/columnfit.h"

#include <algorithm>

namespace vostrel {

QString ColumnFit::shortenedLeft(const QString &name, int width)
{
    if (name.size() <= width)
        return name;
    const int keep = std::max(0, width - int(qstrlen(Shortened)));
    return QLatin1String(Shortened) + name.right(keep);
}

QStringList ColumnFit::wrapped(const QString &text, int first, int next)
{
    QStringList pieces;
    QString piece;
    int room = std::max(1, first);
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (piece.isEmpty()) {
            piece = word;
        } else if (piece.size() + 1 + word.size() <= room) {
            piece += u' ' + word;
        } else {
            pieces.append(piece);
            piece = word;
            room = std::max(1, next);
        }
    }
    pieces.append(piece);
    return pieces;
}

QStringList ColumnFit::rowsOf(const QString &prefix, const QString &text, int width)
{
    const int room = width - int(prefix.size());
    if (text.size() <= room)
        return {prefix + text};
    if (room >= MinContinuationWidth) {
        // Under itself: the text keeps its column.
        QStringList rows;
        const QString indent(prefix.size(), u' ');
        for (const QString &piece : wrapped(text, room, room))
            rows.append((rows.isEmpty() ? prefix : indent) + piece);
        return rows;
    }
    // Too narrow a column to read a text in: it goes on the rows below, from the left edge.
    return QStringList{prefix.left(width)} + wrapped(text, width, width);
}

} // namespace vostrel
