/*
 * Paints a progress bar with its percentage and reports its value to assistive technology. The
 * range and progress setters keep minimum <= progress <= maximum, and a real change goes through
 * valueChanged(), which schedules a repaint and sends an accessibility event. Colour changes only
 * repaint.
 */
#include "widgets/colorprogress.h"

#include "widgets/accessibleevents.h"
#include "widgets/colorprogressaccessible.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>

TColorProgress::TColorProgress(QWidget *parent) : QWidget(parent)
{
    ColorProgressAccessible::install();
}

void TColorProgress::setMinValue(int value)
{
    if (value == m_minValue)
        return;
    m_minValue = value;
    // The maximum follows a higher minimum, since std::clamp needs ordered bounds: from 0..100 at
    // 40, a minimum of 120 gives 120..120 at 120.
    m_maxValue = std::max(m_maxValue, value);
    m_progress = std::clamp(m_progress, m_minValue, m_maxValue);
    valueChanged();
}

void TColorProgress::setMaxValue(int value)
{
    if (value == m_maxValue)
        return;
    m_maxValue = value;
    m_minValue = std::min(m_minValue, value);
    m_progress = std::clamp(m_progress, m_minValue, m_maxValue);
    valueChanged();
}

void TColorProgress::setProgress(int value)
{
    const int progress = std::clamp(value, m_minValue, m_maxValue);
    // Compared after clamping, so repeated values beyond the maximum send no further events.
    if (progress == m_progress)
        return;
    m_progress = progress;
    valueChanged();
}

void TColorProgress::valueChanged()
{
    update();
    // A screen reader says the new value (or the same value of a new range).
    QAccessibleValueChangeEvent event(this, m_progress);
    AccessibleEvents::notify(event);
}

void TColorProgress::setForeColor(const QColor &color)
{
    m_foreColor = color;
    update();
}

void TColorProgress::setBackColor(const QColor &color)
{
    m_backColor = color;
    update();
}

int TColorProgress::percentDone() const
{
    // Widened before subtracting, as a range of ints can span more than an int holds.
    const qint64 span = qint64(m_maxValue) - m_minValue;
    if (span <= 0)
        return 0;
    // Rounds down, so 100 appears only at the maximum: 2 of 0..3 gives 66.
    return int((qint64(m_progress) - m_minValue) * 100 / span);
}

QString TColorProgress::text() const
{
    return QString::number(percentDone()) + QLatin1Char('%');
}

QSize TColorProgress::sizeHint() const
{
    return {228, 16};
}

void TColorProgress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, m_backColor);

    const qint64 span = qint64(m_maxValue) - m_minValue;
    const int filled = span <= 0 ? 0 : int((qint64(m_progress) - m_minValue) * area.width() / span);
    painter.fillRect(QRect(area.left(), area.top(), filled, area.height()), m_foreColor);

    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignCenter, text());
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline reaches one pixel past its rectangle's size, hence the shrinking.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}
