// TKHexEditor: a hex view of a byte image in three columns (address, hex digits, text), 16 bytes a
// line; only the visible lines are drawn, so large images scroll without delay.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QString>

class TKHexEditor : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int BytesPerLine = 16;
    static constexpr int AddressDigits = 8;
    static constexpr int FontPixelSize = 13;
    static inline const char *const FontFamily = "Courier New";
    static inline const QColor AddressColor{0, 0, 255};
    // Blank characters between the three columns.
    static constexpr int ColumnGap = 2;

    explicit TKHexEditor(QWidget *parent = nullptr);

    // Shows the whole content of the file; throws std::runtime_error with the reason when it
    // cannot be read, and then keeps what it showed before.
    void loadFromFile(const QString &path);
    // The whole content of the file, read as loadFromFile reads it (and failing the same way).
    static QByteArray readFile(const QString &path);
    void setData(const QByteArray &data);
    void clear();
    const QByteArray &data() const { return m_data; }

    int rowCount() const;
    // The columns of one line as drawn: "0000ABC0", "3A 10 FF ...", ":..."; empty past the end.
    QString addressText(int row) const;
    QString digitsText(int row) const;
    QString textText(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateScrollBars();
    int lineHeight() const;

    QByteArray m_data;
};
