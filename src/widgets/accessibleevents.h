// AccessibleEvents: hands the window's accessibility events (a progress bar's new value, a status
// line to be said) to assistive technology through Qt, and to an observer when one is set: a
// screen reader's bridge cannot run in an offscreen test, where Qt sends no events at all.
#pragma once

#include <functional>

class QAccessibleEvent;

class AccessibleEvents
{
public:
    using Observer = std::function<void(QAccessibleEvent &event)>;

    // Sends `event` (QAccessible::updateAccessibility), after showing it to the observer.
    static void notify(QAccessibleEvent &event);
    // The observer sees every event notify() sends from now on; an empty one ends that.
    static void setObserver(Observer observer);
};
