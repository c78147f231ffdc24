/*
 * Turns the bytes of a connection into one parsed answer, as a state machine that can stop between
 * any two bytes. feed() and end() both drive run(), which reads lines while in Head and halts at
 * HeadDone; readBody() then picks the framing from the collected fields and drives run() again.
 * m_buffer holds the input and m_pos marks how far it is read, so an incomplete line or chunk end
 * leaves m_pos alone and is tried again with more input. Done and Failed are final.
 */
#include "net/httpresponseparser.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vostrel {

namespace {

constexpr char LineFeed = '\n';
constexpr char CarriageReturn = '\r';
constexpr QByteArrayView HttpVersionPrefix = "HTTP/1.";
constexpr int SwitchingProtocols = 101;
constexpr int NoContent = 204;
constexpr int NotModified = 304;
constexpr QByteArrayView ChunkedCoding = "chunked";
// More hexadecimal digits than this would not fit a 64-bit size.
constexpr int MaxChunkSizeDigits = 15;

// What the answer got wrong, for MalformedText.
constexpr char BadStatusLine[] = "its status line";
constexpr char BadField[] = "a header field";
constexpr char BadLength[] = "its Content-Length";
constexpr char BadChunkSize[] = "a chunk size";
constexpr char BadChunkEnd[] = "the end of a chunk";
constexpr char Switched[] = "it switched to another protocol, which was not asked for";

bool isTokenChar(char c)
{
    // strchr() also finds the terminating null of its string, so '\0' is ruled out first.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigits(QByteArrayView text)
{
    // all_of() is true of an empty range, hence the first check. Signs and spaces fail here,
    // though toInt() and toLongLong() would accept them.
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

HttpResponseParser::HttpResponseParser(qint64 maxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {}

// The view points into m_buffer and holds only until the buffer changes.
QByteArrayView HttpResponseParser::pending() const
{
    return QByteArrayView(m_buffer).sliced(m_pos);
}

// Clears the buffer, which ends every view from pending(), so callers return straight after it.
// The body read so far stays.
void HttpResponseParser::fail(const QString &reason)
{
    m_state = State::Failed;
    m_failure = reason;
    m_buffer.clear();
    m_pos = 0;
}

void HttpResponseParser::malformed(const char *what)
{
    fail(QString::fromLatin1(MalformedText).arg(QLatin1String(what)));
}

void HttpResponseParser::feed(QByteArrayView bytes)
{
    if (m_state == State::Done || m_state == State::Failed || bytes.isEmpty())
        return;
    m_received = true;
    // In HeadDone run() does nothing, so body bytes that come with the head wait here for
    // readBody().
    m_buffer.append(bytes.data(), bytes.size());
    run();
    // What was read goes; only a partial line or a part of the body's framing waits.
    if (m_pos > 0 && m_state != State::Failed) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
}

void HttpResponseParser::end()
{
    if (m_state == State::Done || m_state == State::Failed)
        return;
    // Set before run(), which completes an UntilEnd body only when it sees this. An end in
    // HeadDone is no failure yet: readBody() looks at m_ended later.
    m_ended = true;
    run();
    if (m_state == State::Head || m_state == State::Body)
        fail(QLatin1String(m_received ? ClosedEarlyText : NoAnswerText));
}

QByteArray HttpResponseParser::field(QByteArrayView name) const
{
    QByteArray value;
    bool found = false;
    const QByteArray lower = name.toByteArray().toLower();
    for (const auto &[fieldName, fieldValue] : m_fields) {
        if (fieldName != lower)
            continue;
        if (found)
            value += ", ";
        value += fieldValue;
        found = true;
    }
    // A field that is there but empty must not come back null, since readBody() takes null for
    // absent.
    if (found && value.isNull())
        value = QByteArray("");
    return value;
}

QByteArray HttpResponseParser::takeBody()
{
    return std::exchange(m_body, {});
}

bool HttpResponseParser::takeHeadLine(QByteArray &line)
{
    const QByteArrayView rest = pending();
    const qsizetype end = rest.indexOf(LineFeed);
    // A line that never ends counts against the bound as it grows.
    if (m_headBytes + (end < 0 ? rest.size() : end + 1) > MaxHeadBytes) {
        fail(QString::fromLatin1(HeadTooLargeText).arg(MaxHeadBytes));
        return false;
    }
    if (end < 0)
        return false;
    // Never set back, so interim heads, the final head and the trailers share one bound.
    m_headBytes += end + 1;
    qsizetype length = end;
    // The CR is optional: a line ended by a bare LF is taken too.
    if (length > 0 && rest[length - 1] == CarriageReturn)
        --length;
    line = rest.first(length).toByteArray();
    m_pos += end + 1;
    return true;
}

bool HttpResponseParser::statusLine(const QByteArray &line)
{
    // HTTP/1.x SP 3DIGIT [SP reason-phrase]
    if (!line.startsWith(HttpVersionPrefix) || line.size() < 12 ||
        !isDigits(QByteArrayView(line).sliced(7, 1)) || line[8] != ' ' ||
        !isDigits(QByteArrayView(line).sliced(9, 3)) || (line.size() > 12 && line[12] != ' '))
        return false;
    // In "HTTP/1.1 200 OK" the minor version is at 7, the status at 9 to 11 and the reason from 13
    // on; a line of just 12 characters leaves the reason empty.
    m_status = line.mid(9, 3).toInt();
    m_reasonPhrase = line.mid(13);
    return true;
}

void HttpResponseParser::headLine(const QByteArray &line)
{
    if (!m_statusSeen) {
        // Blank lines before a status line are passed over, as HTTP allows.
        if (line.isEmpty())
            return;
        if (!statusLine(line))
            return malformed(BadStatusLine);
        m_statusSeen = true;
        // Drops the fields of an interim answer, so that only the final head's fields are left for
        // readBody().
        m_fields.clear();
        return;
    }
    if (line.isEmpty()) {
        // The end of a head. An interim answer (100 Continue, 103 Early Hints) is only a word
        // before the real one: the next head follows.
        m_statusSeen = false;
        if (m_status == SwitchingProtocols)
            return malformed(Switched);
        if (m_status >= 100 && m_status < 200)
            return;
        m_state = State::HeadDone;
        return;
    }
    if (line[0] == ' ' || line[0] == '\t') {
        // A folded line continues the field before it.
        if (m_fields.isEmpty())
            return malformed(BadField);
        m_fields.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    // The name must be tokens right up to the colon: ": x" and "Name : x" both fail.
    if (colon <= 0 || !std::all_of(line.begin(), line.begin() + colon, isTokenChar))
        return malformed(BadField);
    m_fields.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
}

void HttpResponseParser::readBody()
{
    if (m_state != State::HeadDone)
        return;
    m_state = State::Body;
    const QByteArray codings = field("transfer-encoding");
    const QByteArray length = field("content-length");
    // Comes before the fields are weighed: these two statuses have no body, even with a
    // Content-Length.
    if (m_status == NoContent || m_status == NotModified) {
        m_framing = Framing::None;
    } else if (!codings.isNull()) {
        // Only chunked is read; any other coding (gzip, ...) was not asked for and would reach
        // the loader undecoded.
        if (codings.trimmed().toLower() != ChunkedCoding) {
            fail(QString::fromLatin1(CodingText).arg(QString::fromLatin1(codings)));
            return;
        }
        // Chunked wins over a Content-Length, which is then not looked at, and m_announced stays
        // -1.
        m_framing = Framing::Chunked;
    } else if (!length.isNull()) {
        // Repeated (as a list, or field by field), the values must agree.
        const QList<QByteArray> values = length.split(',');
        const QByteArray first = values.first().trimmed();
        for (const QByteArray &value : values)
            if (value.trimmed() != first || !isDigits(first) || first.size() > 18)
                return malformed(BadLength);
        m_announced = first.toLongLong();
        if (m_announced > m_maxBodyBytes) {
            fail(QString::fromLatin1(BodyTooLargeText).arg(m_maxBodyBytes));
            return;
        }
        m_framing = Framing::Length;
        m_remaining = m_announced;
    } else {
        m_framing = Framing::UntilEnd;
    }
    // The body may already be in the buffer, and an empty one must reach Done without another
    // feed().
    run();
    if (m_ended && m_state == State::Body)
        fail(QLatin1String(ClosedEarlyText));
    if (m_pos > 0 && m_state != State::Failed) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
}

void HttpResponseParser::run()
{
    while (m_state == State::Head) {
        QByteArray line;
        if (!takeHeadLine(line))
            break;
        headLine(line);
    }
    // Head lines stop at HeadDone, so the body is not touched before readBody() has set m_framing.
    if (m_state != State::Body)
        return;
    switch (m_framing) {
    case Framing::None:
        m_state = State::Done;
        return;
    case Framing::Length: {
        // Never more than the announced length: bytes after it do not reach the body.
        const qint64 take = std::min<qint64>(m_remaining, pending().size());
        m_body.append(pending().first(take).data(), take);
        m_pos += take;
        m_remaining -= take;
        if (m_remaining == 0)
            m_state = State::Done;
        return;
    }
    case Framing::UntilEnd: {
        const QByteArrayView rest = pending();
        // Checked before the append, so the body never grows past the bound.
        if (m_body.size() + rest.size() > m_maxBodyBytes) {
            fail(QString::fromLatin1(BodyTooLargeText).arg(m_maxBodyBytes));
            return;
        }
        m_body.append(rest.data(), rest.size());
        m_pos += rest.size();
        if (m_ended)
            m_state = State::Done;
        return;
    }
    case Framing::Chunked:
        chunked();
        return;
    }
}

// Each turn carries out one step and goes on until bytes run out or the state leaves Body. The
// view is taken anew each turn because m_pos has moved.
void HttpResponseParser::chunked()
{
    while (m_state == State::Body) {
        const QByteArrayView rest = pending();
        switch (m_chunkStep) {
        case ChunkStep::Size: {
            // chunk-size [; extensions] CRLF
            const qsizetype end = rest.indexOf(LineFeed);
            // An unfinished line counts as well, so a size line without an end cannot fill the
            // buffer.
            if ((end < 0 ? rest.size() : end + 1) > MaxChunkLineBytes) {
                fail(QString::fromLatin1(ChunkLineTooLargeText).arg(MaxChunkLineBytes));
                return;
            }
            if (end < 0)
                return;
            qint64 size = 0;
            int digits = 0;
            while (digits < end && hexValue(rest[digits]) >= 0) {
                if (digits == MaxChunkSizeDigits)
                    return malformed(BadChunkSize);
                // "1a" gives 1, then 1 * 16 + 10 = 26. Fifteen digits stay below 2^60, so neither
                // this nor the sum with the body size below overflows; leading zeros count as
                // digits.
                size = size * 16 + hexValue(rest[digits]);
                ++digits;
            }
            // Digits that run up to a bare LF are treated as if a CR followed.
            const char next = digits < end ? rest[digits] : CarriageReturn;
            if (digits == 0 ||
                (next != ';' && next != ' ' && next != '\t' && next != CarriageReturn))
                return malformed(BadChunkSize);
            m_pos += end + 1;
            if (size == 0) {
                m_chunkStep = ChunkStep::Trailers;
                break;
            }
            // The announced size is tested before any of the chunk's data is taken.
            if (m_body.size() + size > m_maxBodyBytes) {
                fail(QString::fromLatin1(BodyTooLargeText).arg(m_maxBodyBytes));
                return;
            }
            m_remaining = size;
            m_chunkStep = ChunkStep::Data;
            break;
        }
        case ChunkStep::Data: {
            const qint64 take = std::min<qint64>(m_remaining, rest.size());
            m_body.append(rest.first(take).data(), take);
            m_pos += take;
            m_remaining -= take;
            if (m_remaining > 0)
                return;
            m_chunkStep = ChunkStep::DataEnd;
            break;
        }
        case ChunkStep::DataEnd:
            // A lone CR may have its LF in the next feed(), so it is not judged yet.
            if (rest.isEmpty() || (rest[0] == CarriageReturn && rest.size() < 2))
                return;
            if (rest.startsWith("\r\n"))
                m_pos += 2;
            else if (rest[0] == LineFeed)
                m_pos += 1;
            else
                return malformed(BadChunkEnd);
            m_chunkStep = ChunkStep::Size;
            break;
        case ChunkStep::Trailers: {
            // Trailer fields count against the head's bound; they are not kept.
            QByteArray line;
            if (!takeHeadLine(line))
                return;
            // With no trailer fields, the blank line right after the zero chunk ends the answer.
            if (line.isEmpty())
                m_state = State::Done;
            break;
        }
        }
    }
}

} // namespace vostrel
