#include "firmware/firmwarecheck.h"

#include <QBuffer>

namespace vostrel {

namespace {
// How a web page begins: its first bytes are looked at, past a byte order mark and white space.
constexpr qsizetype WebPageSniffBytes = 1024;
constexpr char Utf8Bom[] = "\xEF\xBB\xBF";
constexpr char HtmlDoctype[] = "<!doctype html";
constexpr char HtmlTag[] = "<html";
} // namespace

bool FirmwareCheck::readsAsEncrypted(const QString &name, bool encryptedOption)
{
    return encryptedOption || PlvCodec::isPlvName(name);
}

QString FirmwareCheck::passphraseUnused(const QString &name, bool encrypted, bool passphraseGiven)
{
    if (encrypted || !passphraseGiven)
        return {};
    return QString::fromLatin1(PassphraseUnusedText).arg(name);
}

bool FirmwareCheck::looksLikeWebPage(const QByteArray &content)
{
    QByteArray start = content.left(WebPageSniffBytes).trimmed().toLower();
    if (start.startsWith(Utf8Bom))
        start = start.mid(qsizetype(qstrlen(Utf8Bom))).trimmed();
    return start.startsWith('<') && (start.startsWith(HtmlDoctype) || start.contains(HtmlTag));
}

FirmwareCheck::FirmwareCheck(PlvCodec &codec, FirmwareImage &image) : m_codec(codec), m_image(image)
{}

FirmwareCheck::Verdict FirmwareCheck::load(const QByteArray &content, const QString &name,
                                           const Options &options, const HexLoader::LogSink &log)
{
    m_reason.clear();
    m_failedLine = 0;
    m_firstError.clear();
    m_hint.clear();
    m_warnings.clear();
    m_blocks = 0;

    // The loader begins every file from the keystream right after keying, so that a file can be
    // read again after a load that an error broke off.
    HexLoader loader = m_codec.loader(m_image, log, options.encrypted);
    QByteArray bytes = content;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    if (!loader.load(buffer, name)) {
        // A web server that answers with a page (a login, an error, a moved site) sends no
        // firmware: that says more than the line the page failed.
        if (options.fromServer && looksLikeWebPage(content)) {
            m_reason = QString::fromLatin1(WebPageText).arg(name);
        } else {
            m_failedLine = loader.failedLine();
            m_firstError = loader.firstError();
            m_hint = hintFor(loader, content, options);
            m_reason = loader.failureReason(name) + m_hint;
        }
        return Verdict::FailedChecks;
    }
    if (m_image.blockCount() == 0) {
        m_reason = QString::fromLatin1(EmptyImageText).arg(name);
        return Verdict::Empty;
    }
    if (loader.extendedAddressIgnored()) {
        const QString warning = QString::fromLatin1(HexLoader::ExtendedAddressWarning);
        if (options.strict) {
            m_reason = QString::fromLatin1(StrictText).arg(name, warning);
            return Verdict::Strict;
        }
        m_warnings.append(warning);
    }
    m_blocks = loader.blocks();
    return Verdict::Loaded;
}

QString FirmwareCheck::hintFor(const HexLoader &loader, const QByteArray &content,
                               const Options &options) const
{
    if (loader.failure() == HexLoader::Failure::EndOfFileMissing)
        return QString::fromLatin1(CutShortHint);
    if (loader.failedLine() != 1)
        return {};
    // A wrong passphrase turns the first line into noise, which fails there; an encrypted file
    // read as plain fails there too.
    if (options.encrypted())
        return QString::fromLatin1(WrongPassphraseHint);
    if (!PlvCodec::looksEncrypted(content))
        return {};
    QString hint = QString::fromLatin1(LooksEncryptedHint);
    if (options.offerEncryptedOption)
        hint += QLatin1String(EncryptedOptionHint);
    return hint;
}

} // namespace vostrel
