// How the report's texts are fitted into a terminal's columns, the same for the live lines and
// the summary table: a name too long for its column is shortened from the left (the end of a
// port's name tells it apart: /dev/serial/by-id/...-port0), and a text too long for its room is
// wrapped at its spaces, never inside a word, on the rows below.
#pragma once

#include <QString>
#include <QStringList>

namespace vostrel {

class ColumnFit
{
public:
    // A shortened name starts with this.
    static constexpr char Shortened[] = "...";
    // A name is not shortened below this.
    static constexpr int MinNameWidth = 8;
    // A text that continues goes on under itself when this much room is there, else from the
    // left edge.
    static constexpr int MinContinuationWidth = 20;

    // `name` in at most `width` columns: its end, after Shortened, when it is longer.
    static QString shortenedLeft(const QString &name, int width);
    // `text` in pieces of at most `first` and then `next` columns, cut at spaces. A word longer
    // than its room is a piece of its own, whole.
    static QStringList wrapped(const QString &text, int first, int next);
    // The rows of `prefix` followed by `text` in `width` columns: the text beside the prefix as
    // far as it goes, then on the rows below, under itself; or, where that leaves it less than
    // MinContinuationWidth, all of it on the rows below from the left edge.
    static QStringList rowsOf(const QString &prefix, const QString &text, int width);
};

} // namespace vostrel
