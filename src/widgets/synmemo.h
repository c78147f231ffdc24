// TSynMemo: a plain-text editor in a fixed-pitch font with a gutter that numbers the lines.
#pragma once

#include <QPlainTextEdit>

class TSynMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int GutterWidth = 57;
    static constexpr int FontPixelSize = 13;
    static inline const char *const FontFamily = "Courier New";

    explicit TSynMemo(QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Gutter;
    friend class Gutter;

    void paintGutter(QPaintEvent *event);
    void updateGutter(const QRect &rect, int dy);

    QWidget *m_gutter;
};
