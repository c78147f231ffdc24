// DataPages: the window's page control that nobody sees (the log, the hex text, the firmware
// image) kept as data, with each page's widget made only when that page is first shown. Lines,
// the cleared hex text and the image given before then are kept and go into the widget when it is
// made; from then on the widget holds them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QPlainTextEdit;
class QTabWidget;
class QWidget;
class TKHexEditor;
class TSynMemo;

class DataPages : public QObject
{
    Q_OBJECT

public:
    // `pages` holds the three pages, log, hex text and image, in this order.
    DataPages(QTabWidget *pages, QWidget *logPage, QWidget *hexPage, QWidget *binPage);

    // Appends one line to the log, also an empty one; the caret goes behind the last character.
    void addLogLine(const QString &text);
    void clearHexText();
    // Shows the file's bytes as the image; throws std::runtime_error when it cannot be read.
    void loadImageFile(const QString &path);
    void clearImage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeLog();
    void makeHexText();
    void makeImage();

    QWidget *m_logPage;
    QWidget *m_hexPage;
    QWidget *m_binPage;
    // Until the log's page is made, its lines; afterwards the memo.
    QStringList m_lines;
    QPlainTextEdit *m_memo = nullptr;
    // A line went into the memo: the next one starts a new line, even after an empty one.
    bool m_logged = false;
    TSynMemo *m_hexText = nullptr;
    // Until the image's page is made, the image; afterwards the hex view.
    QByteArray m_image;
    TKHexEditor *m_hexView = nullptr;
};
