/*
 * Puts a strip of line numbers to the left of a plain-text editor. The strip is a child widget
 * that hands its painting back to the memo, which alone can reach the protected block geometry.
 * The editor's updateRequest signal keeps the strip moving and repainting with the text.
 */
#include "widgets/synmemo.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>

class TSynMemo::Gutter : public QWidget
{
public:
    explicit Gutter(TSynMemo *memo) : QWidget(memo), m_memo(memo) {}
    QSize sizeHint() const override { return {TSynMemo::GutterWidth, 0}; }

protected:
    void paintEvent(QPaintEvent *event) override { m_memo->paintGutter(event); }

private:
    TSynMemo *m_memo;
};

TSynMemo::TSynMemo(QWidget *parent) : QPlainTextEdit(parent), m_gutter(new Gutter(this))
{
    QFont font(QString::fromLatin1(FontFamily));
    font.setPixelSize(FontPixelSize);
    font.setFixedPitch(true);
    font.setStyleHint(QFont::Monospace);
    font.setStyleStrategy(QFont::NoAntialias);
    setFont(font);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Keeps the text clear of the strip, which lies over this margin.
    setViewportMargins(GutterWidth, 0, 0, 0);
    connect(this, &QPlainTextEdit::updateRequest, this, &TSynMemo::updateGutter);
}

void TSynMemo::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    // The strip is in no layout, so it must be placed again at each resize.
    m_gutter->setGeometry(QRect(area.left(), area.top(), GutterWidth, area.height()));
}

void TSynMemo::updateGutter(const QRect &rect, int dy)
{
    // On a scroll the pixels are shifted and only the strip uncovered is painted anew.
    if (dy != 0)
        m_gutter->scroll(0, dy);
    else
        m_gutter->update(0, rect.y(), GutterWidth, rect.height());
}

void TSynMemo::paintGutter(QPaintEvent *event)
{
    QPainter painter(m_gutter);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(GutterWidth - 1, event->rect().top(), GutterWidth - 1, event->rect().bottom());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));

    // Starts at the first visible block, so the cost follows the window and not the document's
    // length.
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int lineHeight = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        if (block.isVisible() && bottom >= event->rect().top()) {
            // Numbers end at pixel 51 (57 - 6), clear of the line at 56. Block numbers start at 0,
            // line numbers at 1.
            painter.drawText(0, top, GutterWidth - 6, lineHeight, Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(block.blockNumber() + 1));
        }
        block = block.next();
        top = bottom;
    }
}
