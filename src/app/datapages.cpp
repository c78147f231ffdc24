/*
 * Builds each page's widget at the page's first Show event and routes log lines and image bytes
 * until then. An event filter on the pages starts the matching make function, which lays the
 * widget out and hands it the pending data. The widget pointer doubles as the state: while it is
 * null, calls store into m_lines or m_image, afterwards they go straight to the widget. The hex
 * text has no such store, since it can only be cleared here.
 */
#include "app/datapages.h"

#include "widgets/khexeditor.h"
#include "widgets/synmemo.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
// Fills `page` with `content`, edge to edge.
template <typename Widget> Widget *fill(QWidget *page, Widget *content)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    return content;
}

void caretToEnd(QPlainTextEdit *memo)
{
    // Each line break counts as one character in the plain text and one position in the document,
    // so the lengths agree: "a" and "bc" give 4, the position behind "c".
    QTextCursor caret = memo->textCursor();
    caret.setPosition(memo->toPlainText().length());
    memo->setTextCursor(caret);
}
} // namespace

DataPages::DataPages(QTabWidget *pages, QWidget *logPage, QWidget *hexPage, QWidget *binPage)
    : QObject(pages), m_logPage(logPage), m_hexPage(hexPage), m_binPage(binPage)
{
    for (QWidget *page : {m_logPage, m_hexPage, m_binPage})
        page->installEventFilter(this);
}

bool DataPages::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (watched == m_logPage)
            makeLog();
        else if (watched == m_hexPage)
            makeHexText();
        else if (watched == m_binPage)
            makeImage();
        // Must happen on the first Show, or the next one would build a second widget for the same
        // page.
        watched->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}

void DataPages::makeLog()
{
    // A plain, editable memo that wraps at its width and has no scroll bars.
    m_memo = fill(m_logPage, new QPlainTextEdit);
    m_memo->setObjectName(QStringLiteral("Memo"));
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With no stored lines m_logged stays false, so the first line fills the memo's existing empty
    // block. A single stored empty line leaves the document empty too, and only m_logged records
    // it.
    if (!m_lines.isEmpty()) {
        m_memo->setPlainText(m_lines.join(u'\n'));
        m_lines.clear();
        caretToEnd(m_memo);
        m_logged = true;
    }
}

void DataPages::makeHexText()
{
    m_hexText = fill(m_hexPage, new TSynMemo);
    m_hexText->setObjectName(QStringLiteral("SynMemo_Hex"));
}

void DataPages::makeImage()
{
    m_hexView = fill(m_binPage, new TKHexEditor);
    m_hexView->setObjectName(QStringLiteral("KHexEditor"));
    // Leaves m_image empty, as the view holds the image from here on.
    m_hexView->setData(std::exchange(m_image, {}));
}

void DataPages::addLogLine(const QString &text)
{
    if (!m_memo) {
        m_lines << text;
        return;
    }
    // A cursor of its own appends at the end wherever the user has put the memo's caret.
    QTextCursor cursor(m_memo->document());
    cursor.movePosition(QTextCursor::End);
    // An empty memo has no line yet; every later line starts a new block.
    if (m_logged || !m_memo->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    m_logged = true;
    caretToEnd(m_memo);
}

void DataPages::clearHexText()
{
    if (m_hexText)
        m_hexText->clear();
}

void DataPages::loadImageFile(const QString &path)
{
    // Read before anything is replaced, so a throw leaves the previous image in place.
    QByteArray image = TKHexEditor::readFile(path);
    if (m_hexView)
        m_hexView->setData(image);
    else
        m_image = std::move(image);
}

void DataPages::clearImage()
{
    if (m_hexView)
        m_hexView->clear();
    else
        m_image.clear();
}
