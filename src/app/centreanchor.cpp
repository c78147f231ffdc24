#include "app/centreanchor.h"

#include "app/clientarea.h"

#include <QEvent>
#include <QLabel>

#include <algorithm>

CentreAnchor *CentreAnchor::attach(QWidget *control, Qt::Orientations directions)
{
    auto *anchor = new CentreAnchor(control, directions);
    anchor->recentre();
    return anchor;
}

CentreAnchor::CentreAnchor(QWidget *control, Qt::Orientations directions)
    : QObject(control), m_control(control), m_directions(directions)
{
    control->installEventFilter(this);
    m_top = control->y();
    if (QWidget *parent = control->parentWidget()) {
        parent->installEventFilter(this);
        const QRectF area = clientArea(parent);
        const QPointF centre = QRectF(control->geometry()).center() - area.topLeft();
        if (area.width() > 0)
            m_centreX = centre.x() / area.width();
        if (area.height() > 0)
            m_centreY = centre.y() / area.height();
    }
}

void CentreAnchor::recentre()
{
    if (!m_control || m_busy)
        return;
    QWidget *parent = m_control->parentWidget();
    if (!parent)
        return;
    m_busy = true;
    const QRect area = clientArea(parent);
    QPoint place = m_control->pos();
    if (auto *label = qobject_cast<QLabel *>(m_control)) {
        fitLabel(label, area.width());
        place.setY(std::max(area.top(), std::min(m_top, area.bottom() + 1 - label->height())));
    }
    if (m_directions & Qt::Horizontal)
        place.setX(area.left() + qRound(m_centreX * area.width() - m_control->width() / 2.0));
    if (m_directions & Qt::Vertical)
        place.setY(area.top() + qRound(m_centreY * area.height() - m_control->height() / 2.0));
    // A label as wide as the area sits in it, whatever the rounding of its centre.
    if (qobject_cast<QLabel *>(m_control))
        place.setX(
            std::max(area.left(), std::min(place.x(), area.right() + 1 - m_control->width())));
    m_control->move(place);
    m_busy = false;
}

void CentreAnchor::fitLabel(QLabel *label, int room)
{
    const QMargins margins = label->contentsMargins();
    const int natural = label->fontMetrics().size(0, label->text()).width() + 2 * label->margin() +
                        margins.left() + margins.right();
    // The wrap is switched only when it changes: each switch asks the box for a new layout.
    const bool wrap = natural > room;
    if (label->wordWrap() != wrap)
        label->setWordWrap(wrap);
    if (!wrap)
        label->adjustSize();
    else
        label->resize(room, label->heightForWidth(room));
}

bool CentreAnchor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_control) {
        // A label's new text arrives as a layout request at its parent while the parent is
        // visible, and is caught up with when the label is shown.
        if (event->type() == QEvent::Show || event->type() == QEvent::FontChange)
            recentre();
    } else if (m_control && watched == m_control->parentWidget()) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
            event->type() == QEvent::Show)
            recentre();
    }
    return false;
}
