/*
 * Shows each accessibility event to one optional process-wide observer, then passes it to Qt.
 */
#include "widgets/accessibleevents.h"

#include <QAccessible>

namespace {
AccessibleEvents::Observer &observer()
{
    // Made on first use, whatever the static initialisation order.
    static AccessibleEvents::Observer instance;
    return instance;
}
} // namespace

void AccessibleEvents::notify(QAccessibleEvent &event)
{
    if (observer())
        observer()(event);
    QAccessible::updateAccessibility(&event);
}

void AccessibleEvents::setObserver(Observer newObserver)
{
    observer() = std::move(newObserver);
}
