// TColorProgress: a horizontal progress bar that fills with one colour on white and writes the
// whole-number percentage done ("37%") on the bar; assistive technology sees a progress bar with
// its values (see ColorProgressAccessible), told of every new one.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class TColorProgress : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int MinValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int MaxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(int Progress READ progress WRITE setProgress)
    Q_PROPERTY(QColor ForeColor READ foreColor WRITE setForeColor)
    Q_PROPERTY(QColor BackColor READ backColor WRITE setBackColor)

public:
    static constexpr int DefaultMinValue = 0;
    static constexpr int DefaultMaxValue = 100;
    static inline const QColor DefaultForeColor{164, 133, 188};
    static inline const QColor DefaultBackColor{Qt::white};

    explicit TColorProgress(QWidget *parent = nullptr);

    int minValue() const { return m_minValue; }
    int maxValue() const { return m_maxValue; }
    int progress() const { return m_progress; }
    QColor foreColor() const { return m_foreColor; }
    QColor backColor() const { return m_backColor; }

    // A new bound drags the other one along when they would cross; the progress is kept inside.
    void setMinValue(int value);
    void setMaxValue(int value);
    // Values outside the range are clamped to it.
    void setProgress(int value);
    void setForeColor(const QColor &color);
    void setBackColor(const QColor &color);

    // Whole percent done, truncated; 0 for an empty range.
    int percentDone() const;
    // The text drawn on the bar, e.g. "37%".
    QString text() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Repaints and tells assistive technology.
    void valueChanged();

    int m_minValue = DefaultMinValue;
    int m_maxValue = DefaultMaxValue;
    int m_progress = DefaultMinValue;
    QColor m_foreColor = DefaultForeColor;
    QColor m_backColor = DefaultBackColor;
};
