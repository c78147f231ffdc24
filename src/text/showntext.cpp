#include "text/showntext.h"

namespace vostrel {

namespace {
// What shows as something other than itself, or moves what follows: the C0 and C1 controls and
// DEL, the line and paragraph separators, and the marks and overrides of the writing direction
// (which can make a name read backwards).
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x200e ||
           c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

QString escaped(char32_t c)
{
    if (c <= 0xff)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}
} // namespace

QString shownText(const QString &text, qsizetype maxLength, bool escape)
{
    QString shown;
    // Where the text may be cut: after a whole character (a pair of surrogates is one) and with
    // room for ShownTextCut.
    const qsizetype room = maxLength - qsizetype(qstrlen(ShownTextCut));
    qsizetype cut = 0;
    for (qsizetype i = 0; i < text.size();) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t c =
            pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t(text[i].unicode());
        if (escape && isControl(c))
            shown += escaped(c);
        else
            shown += text.mid(i, pair ? 2 : 1);
        i += pair ? 2 : 1;
        if (shown.size() <= room)
            cut = shown.size();
        if (shown.size() > maxLength) {
            shown.truncate(cut);
            return shown + QLatin1String(ShownTextCut);
        }
    }
    return shown;
}

} // namespace vostrel
