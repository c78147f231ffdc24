// Text from outside the program, made safe to show: a server's reason phrase, an adapter's serial
// number and location from sysfs or the registry, another program's name from /proc, what a
// device sent. Such text may hold control characters, which on a terminal move the cursor, erase
// lines, set the window's title or print a green "updated" of their own, and in one line of the
// window or the log break it; and it may be of any length. Shown, each control character is
// written as an escape (\x1b, \u202e) and the text is cut at a length that any display holds.
#pragma once

#include <QString>

namespace vostrel {

// The most characters of outside text shown; a longer one ends in ShownTextCut.
inline constexpr qsizetype ShownTextMaxLength = 1000;
inline constexpr char ShownTextCut[] = "...";

// `text` with its control characters escaped (see above) and at most `maxLength` characters
// long. `escape`: false keeps the characters (for JSON, which escapes them itself) and only cuts.
QString shownText(const QString &text, qsizetype maxLength = ShownTextMaxLength,
                  bool escape = true);

} // namespace vostrel
