/*
 * Shows a byte array as rows of address, hex digits and text, formatting a row only when it is
 * painted. The vertical scroll bar counts rows and the horizontal one counts pixels, and painting
 * turns both into positions. A change of data or size therefore has to go through
 * updateScrollBars(), whose column widths must agree with those in paintEvent().
 */
#include "widgets/khexeditor.h"

#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <stdexcept>

namespace {
const char *const ReadErrorText = "Cannot read the file \"%1\": %2";
constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr int TextMargin = 4;
} // namespace

TKHexEditor::TKHexEditor(QWidget *parent) : QAbstractScrollArea(parent)
{
    QFont font(QString::fromLatin1(FontFamily));
    font.setPixelSize(FontPixelSize);
    font.setBold(true);
    font.setFixedPitch(true);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Comes after setFont(), because the ranges are measured with the font's metrics.
    updateScrollBars();
}

void TKHexEditor::loadFromFile(const QString &path)
{
    setData(readFile(path));
}

QByteArray TKHexEditor::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QString::fromLatin1(ReadErrorText).arg(path, file.errorString()).toStdString());
    QByteArray content = file.readAll();
    // readAll() returns whatever it got, even when reading stopped early, so only the error state
    // tells a partial content from a whole one.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QString::fromLatin1(ReadErrorText).arg(path, file.errorString()).toStdString());
    return content;
}

void TKHexEditor::setData(const QByteArray &data)
{
    m_data = data;
    verticalScrollBar()->setValue(0);
    // The range depends on the row count, so m_data must already hold the new bytes.
    updateScrollBars();
    viewport()->update();
}

void TKHexEditor::clear()
{
    setData({});
}

int TKHexEditor::rowCount() const
{
    // Rounds up so that a partly filled last row counts: 17 bytes give (17 + 15) / 16 = 2 rows,
    // and no bytes give 0.
    return int((m_data.size() + BytesPerLine - 1) / BytesPerLine);
}

QString TKHexEditor::addressText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    // Row 2748 starts at byte 43968, shown as "0000ABC0". Widening to qint64 before the product
    // keeps a large row number from overflowing int.
    return QStringLiteral("%1")
        .arg(qint64(row) * BytesPerLine, AddressDigits, 16, QLatin1Char('0'))
        .toUpper();
}

QString TKHexEditor::digitsText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const qsizetype start = qsizetype(row) * BytesPerLine;
    // The last row may be short: with 20 bytes, row 1 runs from 16 up to, but not including, 20.
    const qsizetype end = std::min<qsizetype>(start + BytesPerLine, m_data.size());
    QString text;
    text.reserve(BytesPerLine * 3);
    for (qsizetype i = start; i < end; ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside HexDigits;
        // unsigned, 0xF0 gives 15 and 0, so "F0".
        const auto byte = static_cast<unsigned char>(m_data[i]);
        if (i > start)
            text += QLatin1Char(' '); // digit grouping of one byte: a gap after every byte
        text += QLatin1Char(HexDigits[byte >> 4]);
        text += QLatin1Char(HexDigits[byte & 0x0F]);
    }
    return text;
}

QString TKHexEditor::textText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const qsizetype start = qsizetype(row) * BytesPerLine;
    const qsizetype end = std::min<qsizetype>(start + BytesPerLine, m_data.size());
    QString text;
    text.reserve(BytesPerLine);
    for (qsizetype i = start; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(m_data[i]);
        // Only printable ASCII, 0x20 to 0x7E, is shown as itself; a dot for the rest keeps one
        // character per byte.
        text += (byte >= 0x20 && byte < 0x7F) ? QLatin1Char(char(byte)) : QLatin1Char('.');
    }
    return text;
}

int TKHexEditor::lineHeight() const
{
    return fontMetrics().height();
}

void TKHexEditor::updateScrollBars()
{
    // Counts whole rows, at least one. With 100 rows and room for 20 the range is 0 to 80, so the
    // last page ends on the last row.
    const int visibleRows = std::max(1, viewport()->height() / std::max(1, lineHeight()));
    verticalScrollBar()->setRange(0, std::max(0, rowCount() - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    verticalScrollBar()->setSingleStep(1);

    const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // 8 + 2 + 47 + 2 + 16 = 75 characters; the digits take 47 because 16 pairs have only 15 gaps
    // between them.
    const int lineChars =
        AddressDigits + ColumnGap + BytesPerLine * 3 - 1 + ColumnGap + BytesPerLine;
    const int lineWidth = 2 * TextMargin + lineChars * charWidth;
    horizontalScrollBar()->setRange(0, std::max(0, lineWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void TKHexEditor::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TKHexEditor::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    const int charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    const int height = lineHeight();
    const int left = TextMargin - horizontalScrollBar()->value();
    const int digitsLeft = left + (AddressDigits + ColumnGap) * charWidth;
    const int textLeft = digitsLeft + (BytesPerLine * 3 - 1 + ColumnGap) * charWidth;
    const QColor textColor = palette().color(QPalette::Text);

    const int firstRow = verticalScrollBar()->value();
    // The event's rectangle is in viewport pixels. At a line height of 16, with row 100 on top,
    // pixels 40 to 79 need rows 102 to 104. An empty image makes the last row -1, so nothing is
    // drawn.
    const int firstVisible = firstRow + event->rect().top() / height;
    const int lastVisible = std::min(rowCount() - 1, firstRow + event->rect().bottom() / height);
    for (int row = firstVisible; row <= lastVisible; ++row) {
        // drawText() takes the baseline, not the top of the line, hence the added ascent.
        const int baseline = (row - firstRow) * height + metrics.ascent();
        painter.setPen(AddressColor);
        painter.drawText(left, baseline, addressText(row));
        painter.setPen(textColor);
        painter.drawText(digitsLeft, baseline, digitsText(row));
        painter.drawText(textLeft, baseline, textText(row));
    }
}
