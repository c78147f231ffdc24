// libFuzzer target: any bytes from a firmware server, read as the answer to the download's GET.
// Whatever the server sends and however the connection cuts it into reads, the parser ends in the
// same place: the same state, status, body and reason as when the bytes come in one read. A body
// never passes its bound, and a finished body of announced length has exactly that length.
#include "net/httpresponseparser.h"

#include <cstdint>
#include <cstdlib>

using namespace vostrel;

namespace {

// Small, so that the body's bound is met often.
constexpr qint64 MaxBodyBytes = 4096;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Feeds `bytes` in reads of the given sizes (cycled; 0 stands for one byte), goes on to the body
// as soon as the head is in, and ends the connection.
HttpResponseParser parse(QByteArrayView bytes, QByteArrayView readSizes)
{
    HttpResponseParser parser(MaxBodyBytes);
    const auto bodyWhenHeadDone = [&parser] {
        if (parser.state() == HttpResponseParser::State::HeadDone)
            parser.readBody();
    };
    qsizetype at = 0;
    qsizetype k = 0;
    while (at < bytes.size()) {
        qsizetype size = bytes.size() - at;
        if (!readSizes.isEmpty())
            size = qMin<qsizetype>(size, qMax(1, int(quint8(readSizes[k++ % readSizes.size()]))));
        parser.feed(bytes.sliced(at, size));
        at += size;
        bodyWhenHeadDone();
    }
    parser.end();
    bodyWhenHeadDone();
    return parser;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte says how many of the next bytes are read sizes; the rest is the answer.
    if (size == 0)
        return 0;
    const qsizetype sizes = qMin<qsizetype>(data[0] % 16, qsizetype(size) - 1);
    const QByteArrayView readSizes(reinterpret_cast<const char *>(data) + 1, sizes);
    const QByteArrayView answer(reinterpret_cast<const char *>(data) + 1 + sizes,
                                qsizetype(size) - 1 - sizes);

    const HttpResponseParser whole = parse(answer, {});
    const HttpResponseParser split = parse(answer, readSizes);

    check(whole.state() == split.state());
    check(whole.status() == split.status());
    check(whole.body() == split.body());
    check(whole.failure() == split.failure());
    for (const HttpResponseParser *parser : {&whole, &split}) {
        check(parser->body().size() <= MaxBodyBytes);
        if (parser->state() == HttpResponseParser::State::Done && parser->announcedLength() >= 0)
            check(parser->body().size() == parser->announcedLength());
        if (parser->state() == HttpResponseParser::State::Failed)
            check(!parser->failure().isEmpty());
    }
    return 0;
}
