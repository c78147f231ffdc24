// Reads the answer to one HTTP/1.1 GET as the bytes of the connection arrive, without any I/O of
// its own: interim answers (1xx) are passed over, the final answer's status line and header fields
// are collected within a bound of their own, and its body is taken as the answer frames it (its
// Content-Length, its chunks, or the end of the connection) within the caller's bound. Nothing it
// is fed is kept past those bounds: a server that sends header lines, a chunk size line or
// trailers without end fails at once, with the reason.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace vostrel {

class HttpResponseParser
{
public:
    // The status line and the header fields of an answer, interim answers and trailers included:
    // far more than any web server sends, far less than a program would feel.
    static constexpr qint64 MaxHeadBytes = 64 * 1024;
    // A chunk's size line with its extensions.
    static constexpr qint64 MaxChunkLineBytes = 4 * 1024;

    // Reasons for the log (%1 as noted).
    static constexpr char HeadTooLargeText[] =
        "The server's headers are too large (more than %1 bytes)"; // MaxHeadBytes
    static constexpr char ChunkLineTooLargeText[] =
        "The server's chunk header is too large (more than %1 bytes)"; // MaxChunkLineBytes
    static constexpr char BodyTooLargeText[] =
        "The server sends more than %1 bytes, more than any firmware file"; // the bound
    static constexpr char ClosedEarlyText[] = "The connection closed before the end of the file";
    static constexpr char NoAnswerText[] = "The server closed the connection without an answer";
    static constexpr char MalformedText[] = "The server's answer is not HTTP/1.1 (%1)"; // what
    static constexpr char CodingText[] =
        "The server sent the file in a transfer coding that was not asked for (%1)"; // the coding

    enum class State {
        // Reading the status line and the header fields.
        Head,
        // The final answer's head is in; the caller looks at it and calls readBody() (or drops
        // the connection).
        HeadDone,
        Body,
        // The whole answer is in.
        Done,
        Failed,
    };

    // A body of more than `maxBodyBytes` fails.
    explicit HttpResponseParser(qint64 maxBodyBytes);

    // Bytes from the connection, in order.
    void feed(QByteArrayView bytes);
    // The connection ended (the server closed it).
    void end();
    // After HeadDone: goes on to the body as the head frames it.
    void readBody();

    State state() const { return m_state; }
    // Why it failed (Failed), a line for the log.
    const QString &failure() const { return m_failure; }

    // The final answer's head (from HeadDone on).
    int status() const { return m_status; }
    const QByteArray &reasonPhrase() const { return m_reasonPhrase; }
    // The field's values joined by ", ", as HTTP lists them; a null array when it is not there.
    // Names are matched whatever their case.
    QByteArray field(QByteArrayView name) const;

    // The body's length as the answer announces it, or -1 (chunked, or until the end).
    qint64 announcedLength() const { return m_announced; }
    // The body as far as it came.
    const QByteArray &body() const { return m_body; }
    QByteArray takeBody();

private:
    enum class Framing { None, Length, Chunked, UntilEnd };
    enum class ChunkStep { Size, Data, DataEnd, Trailers };

    void run();
    // Takes the next line of the head or the trailers (without its line end) into `line`; false
    // while it is not all there. Counts it against the head's bound.
    bool takeHeadLine(QByteArray &line);
    void headLine(const QByteArray &line);
    bool statusLine(const QByteArray &line);
    void chunked();
    void fail(const QString &reason);
    void malformed(const char *what);
    QByteArrayView pending() const;

    qint64 m_maxBodyBytes;
    State m_state = State::Head;
    QString m_failure;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_received = false;
    bool m_ended = false;
    qint64 m_headBytes = 0;
    bool m_statusSeen = false;
    int m_status = 0;
    QByteArray m_reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> m_fields; // names in lower case
    Framing m_framing = Framing::None;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_announced = -1;
    qint64 m_remaining = 0; // of the body (Length) or of the chunk (Chunked)
    QByteArray m_body;
};

} // namespace vostrel
