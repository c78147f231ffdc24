// The answer to a GET as it arrives, in any pieces: the body as the answer frames it, interim
// answers passed over, and every way a server can break the answer or send without end failing
// with its reason, within its bound.
#include "net/httpresponseparser.h"

#include <QRandomGenerator>
#include <QTest>

using vostrel::HttpResponseParser;
using State = HttpResponseParser::State;

namespace {

// Kept small so that a body of 1001 bytes already passes the bound. The expected text "more than
// 1000 bytes" in the table repeats this number, so the two change together.
constexpr qint64 MaxBody = 1000;

// What is left of a parser after parse() has destroyed it: copies of the values the table rows are
// compared with.
struct Outcome
{
    State state = State::Head;
    int status = 0;
    QByteArray body;
    QString failure;
};

// Feeds the answer in pieces of the sizes `split` gives, goes on to the body as soon as the head
// is in (as the download does), and ends the connection when `closes`.
Outcome parse(const QByteArray &answer, bool closes, const std::function<qsizetype()> &split)
{
    HttpResponseParser parser(MaxBody);
    // The loop moves on only by what `split` returns, so a split must give at least 1. An empty
    // answer skips the loop, and the parser then sees nothing but end().
    for (qsizetype at = 0; at < answer.size();) {
        // Cuts the last piece to what is left: for a 42 byte answer, a split of 300 feeds 42.
        const qsizetype n = std::min(split(), answer.size() - at);
        parser.feed(QByteArrayView(answer).sliced(at, n));
        at += n;
        // The piece that completed the head may have held body bytes too. With the whole answer in
        // one piece no further feed() follows, so readBody() itself has to take those in.
        if (parser.state() == State::HeadDone)
            parser.readBody();
    }
    // Comes after the last byte, as a real close would. Rows that do not close have to reach their
    // final state from the bytes alone.
    if (closes)
        parser.end();
    // The loop has already answered a HeadDone after each piece, so this concerns only a state
    // that end() brought about.
    if (parser.state() == State::HeadDone)
        parser.readBody();
    return {parser.state(), parser.status(), parser.body(), parser.failure()};
}

// Well-formed header lines, each with a name of its own and 63 bytes plus the digits of its
// number. 2000 of them make 132890 bytes, about twice the bound on the head.
QByteArray fields(int count)
{
    QByteArray out;
    for (int k = 0; k < count; ++k)
        out += "X-Filler-" + QByteArray::number(k) + ": " + QByteArray(50, 'a') + "\r\n";
    return out;
}

} // namespace

// The table test runs complete answers through parse(). The other two drive a parser by hand,
// because they look at it between two calls.
class TestHttpResponseParser : public QObject
{
    Q_OBJECT
private slots:
    void answers_data()
    {
        // The order of the columns is the order in which the two lambdas below stream their
        // values. The state travels as an int, cast both here and in answers().
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closes"); // the server closes the connection after it
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        const auto done = [](const char *name, const QByteArray &answer, bool closes, int status,
                             const QByteArray &body) {
            QTest::newRow(name) << answer << closes << int(State::Done) << status << body
                                << QString();
        };
        // The status -1 and the empty body only fill their columns: answers() compares them for
        // rows that end in Done.
        const auto failed = [](const char *name, const QByteArray &answer, bool closes,
                               const QString &failure) {
            QTest::newRow(name) << answer << closes << int(State::Failed) << -1 << QByteArray()
                                << failure;
        };
        done("Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata", false, 200,
             "data");
        done("bytes after the body are not the body",
             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\ndata", false, 200, "da");
        // Repeated lengths are accepted only because all three values agree. The field name in
        // small letters counts as the same field.
        done("Content-Length given twice, the same",
             "HTTP/1.1 200 OK\r\nContent-Length: 4\r\ncontent-length: 4, 4\r\n\r\ndata", false, 200,
             "data");
        // Traced: size 2 with an extension gives "da", size 2 with a trailing space gives "ta",
        // size 0 ends the data, and the trailer runs up to the empty line. The coding's name
        // matches in any case.
        done("chunked, extensions and trailers",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
             "2;a=b\r\nda\r\n2 \r\nta\r\n0\r\nX-Sum: 1\r\n\r\n",
             false, 200, "data");
        // Neither a length nor chunks frame this body, so the close is its regular end and not a
        // failure.
        done("until the close, HTTP/1.0", "HTTP/1.0 200 OK\r\nServer: old\r\n\r\ndata", true, 200,
             "data");
        done("line ends without CR", "HTTP/1.1 200 OK\nContent-Length: 4\n\ndata", false, 200,
             "data");
        // The status reported has to be the final 200, not the 100 or 103 before it.
        done("interim answers passed over",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
             "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata",
             false, 200, "data");
        done("blank lines before the status line",
             "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata", false, 200, "data");
        // " two" has no colon and would be a broken field by itself; the leading space makes it
        // part of X-Long.
        done("a folded header field",
             "HTTP/1.1 200 OK\r\nX-Long: one\r\n two\r\nContent-Length: 4\r\n\r\ndata", false, 200,
             "data");
        // The status outranks the Content-Length: waiting for 9 bytes here would never end.
        done("204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", false, 204,
             "");
        done("a status line without a reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", false,
             200, "x");

        const QString closedEarly = "The connection closed before the end of the file";
        failed("closed before its length", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\ndata", true,
               closedEarly);
        // The only chunk is complete, but without the chunk of size 0 the body has no proven end.
        failed("closed before the last chunk",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndata\r\n", true,
               closedEarly);
        failed("closed in the head", "HTTP/1.1 200 OK\r\nContent-Le", true, closedEarly);
        failed("closed without a word", "", true,
               "The server closed the connection without an answer");

        const QString headTooLarge = "The server's headers are too large (more than 65536 bytes)";
        failed("header lines without end", "HTTP/1.1 200 OK\r\n" + fields(2000), false,
               headTooLarge);
        // No line end ever comes, so the bound has to count an unfinished line too.
        failed("one header line without end",
               "HTTP/1.1 200 OK\r\nX-Filler: " + QByteArray(70000, 'a'), false, headTooLarge);
        failed("a status line without end", "HTTP/1.1 200 " + QByteArray(70000, 'O'), false,
               headTooLarge);
        // Each interim answer is 28 bytes, so the loop stops after 2500 of them, at 70000 bytes.
        // Every one is far below the bound: only a count kept across all of them can fail.
        QByteArray interims;
        while (interims.size() < 70000)
            interims += "HTTP/1.1 103 Early Hints\r\n\r\n";
        failed("interim answers without end", interims, false, headTooLarge);
        failed("trailers without end",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + fields(2000), false,
               headTooLarge);
        // The size itself, hexadecimal 10, is valid; the line's length alone fails it.
        failed("a chunk extension without end",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10;x=" + QByteArray(5000, 'a'),
               false, "The server's chunk header is too large (more than 4096 bytes)");

        const QString tooLarge =
            "The server sends more than 1000 bytes, more than any firmware file";
        // No body byte is sent: the announced length is enough to fail.
        failed("a length above the bound", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", false,
               tooLarge);
        // Sizes are hexadecimal: 200 is 512 bytes. The first chunk fits into 1000, and the second
        // would make 1024, which has to fail at its size line, before its data.
        failed("chunks above the bound",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" +
                   QByteArray(512, 'x') + "\r\n200\r\n",
               false, tooLarge);
        failed("until the close, above the bound",
               "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(1001, 'x'), false, tooLarge);

        failed("not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", false,
               "The server's answer is not HTTP/1.1 (its status line)");
        failed("HTTP/2", "HTTP/2 200\r\n\r\n", false,
               "The server's answer is not HTTP/1.1 (its status line)");
        failed("a field without a colon", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false,
               "The server's answer is not HTTP/1.1 (a header field)");
        failed("space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 4\r\n\r\ndata", false,
               "The server's answer is not HTTP/1.1 (a header field)");
        failed("two different lengths",
               "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\ndata", false,
               "The server's answer is not HTTP/1.1 (its Content-Length)");
        failed("a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", false,
               "The server's answer is not HTTP/1.1 (its Content-Length)");
        failed("a chunk size that is no number",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
               "The server's answer is not HTTP/1.1 (a chunk size)");
        // The value would be 2 to the power of 60. The row expects the reason for a malformed
        // size, not the one for a body above the bound.
        failed("a chunk size of 16 digits",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n", false,
               "The server's answer is not HTTP/1.1 (a chunk size)");
        // After the 2 bytes "da" the parser finds "ta" where the line end belongs.
        failed("a chunk longer than it said",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\ndata\r\n", false,
               "The server's answer is not HTTP/1.1 (the end of a chunk)");
        // 101 is a 1xx status like the interim answers, yet it must not be passed over: no HTTP
        // answer follows it.
        failed("switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false,
               "The server's answer is not HTTP/1.1 (it switched to another protocol, which was "
               "not asked for)");
        failed("a transfer coding not asked for",
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
               "The server sent the file in a transfer coding that was not asked for (gzip, "
               "chunked)");
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, closes);
        QFETCH(int, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        // Seeded from the row's name, so each row has its own sequence of pieces and a split that
        // fails can be met again.
        QRandomGenerator random{quint32(qHash(QByteArray(QTest::currentDataTag())))};
        // "whole" returns 2 to the power of 40, which parse() cuts to the answer's size; the
        // random pieces are 1 to 300 bytes. The outcome must not depend on where the cuts fall.
        const std::vector<std::pair<const char *, std::function<qsizetype()>>> splits = {
            {"whole", [] { return qsizetype(1) << 40; }},
            {"byte by byte", [] { return qsizetype(1); }},
            {"random pieces", [&random] { return qsizetype(1 + random.bounded(300)); }},
        };
        for (const auto &[how, split] : splits) {
            const Outcome out = parse(answer, closes, split);
            QVERIFY2(int(out.state) == state, how);
            QVERIFY2(out.failure == failure, qPrintable(out.failure + " (" + how + ")"));
            if (state == int(State::Done)) {
                QVERIFY2(out.status == status, how);
                QVERIFY2(out.body == body, how);
            }
        }
    }

    // The head is handed over before any of the body is taken: the caller decides first.
    void theCallerDecidesBeforeTheBody()
    {
        HttpResponseParser parser(MaxBody);
        // The length 99999 is above MaxBody, yet the head is handed over: the bound on the body is
        // applied only when readBody() asks for it, which is why that call fails below.
        parser.feed("HTTP/1.1 404 Not Found\r\nContent-Length: 99999\r\nContent-Type: text/html"
                    "\r\nX-A: 1\r\nx-a: 2\r\n\r\n<html>");
        QCOMPARE(parser.state(), State::HeadDone);
        QCOMPARE(parser.status(), 404);
        QCOMPARE(parser.reasonPhrase(), QByteArray("Not Found"));
        QCOMPARE(parser.field("content-type"), QByteArray("text/html"));
        // Fields whose names differ only in case are joined in the order they came.
        QCOMPARE(parser.field("X-A"), QByteArray("1, 2"));
        // A missing field is null, which a caller can tell from one that is empty.
        QVERIFY(parser.field("Location").isNull());
        QVERIFY(parser.body().isEmpty());
        parser.readBody();
        QCOMPARE(parser.state(), State::Failed);
    }

    // After a failure nothing more is taken in, however much the server goes on sending.
    void nothingIsKeptAfterAFailure()
    {
        HttpResponseParser parser(MaxBody);
        const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
        parser.feed("HTTP/1.1 200 OK\r\n");
        int fed = 0;
        // The count of 1000 ends the loop even if the parser never fails, and the check after it
        // then reports that.
        while (parser.state() == State::Head && fed < 1000) {
            parser.feed(line);
            ++fed;
        }
        QCOMPARE(parser.state(), State::Failed);
        // One line is 1012 bytes, so at most 65 lines (65780 bytes) may go in: the failure has to
        // come with the line that crosses the bound.
        QVERIFY2(fed * line.size() <= HttpResponseParser::MaxHeadBytes + line.size(),
                 qPrintable(QString::number(fed)));
        for (int k = 0; k < 100; ++k)
            parser.feed(line);
        QCOMPARE(parser.state(), State::Failed);
    }
};

QTEST_APPLESS_MAIN(TestHttpResponseParser)
#include "tst_httpresponseparser.moc"
