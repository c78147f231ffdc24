#include "app/clientarea.h"

#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>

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
    QRect area = box->contentsRect();
    int top = area.top();
    if (!box->title().isEmpty())
        top = std::max(top, groupBoxCaption(box).bottom() + 1);
    // Inside the frame: the style keeps the contents this far from the frame's sides, but lets
    // them begin at the top frame line (or half-way down the caption) and leaves the rest to a
    // layout's margin; the same distance is kept below the caption and the frame line.
    area.setTop(top + area.left());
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
