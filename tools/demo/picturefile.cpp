/*
 * Encodes a pixmap as PNG in memory and only then hands the bytes to OutputFile, so a failed
 * encoding never touches the target path; both kinds of failure come back as text.
 */
#include "demo/picturefile.h"

#include "files/outputfile.h"

#include <QBuffer>
#include <QPixmap>

namespace vostrel {

namespace {
constexpr char PngFormat[] = "PNG";
constexpr char EncodeFailedText[] = "cannot make a PNG picture for %1";
} // namespace

QString savePicture(const QPixmap &picture, const QString &path)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, PngFormat))
        return QString::fromLatin1(EncodeFailedText).arg(path);
    try {
        OutputFile::writeWhole(path, png);
    } catch (const OutputFile::Error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace vostrel
