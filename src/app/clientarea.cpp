#include "app/clientarea.h"

#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>

QRect groupBoxCaption(const QGroupBox *box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.features = box->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                        box);
}

QRect clientArea(const QWidget *parent)
{
    const auto *box = qobject_cast<const QGroupBox *>(parent);
    if (!box)
        return parent->rect();
    const QRect caption = groupBoxCaption(box);
    QRect area = box->contentsRect();
    if (!box->title().isEmpty() && area.top() <= caption.bottom())
        area.setTop(caption.bottom() + 1);
    return area;
}

void placeInClientArea(QGroupBox *box)
{
    // The client area depends on the box's font and style, which are final once it is polished.
    box->ensurePolished();
    const QPoint origin = clientArea(box).topLeft();
    for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->move(child->pos() + origin);
}

void placeInClientAreas(QWidget *root)
{
    for (QGroupBox *box : root->findChildren<QGroupBox *>())
        placeInClientArea(box);
}
