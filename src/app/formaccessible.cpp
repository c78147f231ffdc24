/*
 * Registers a factory with Qt's accessibility that presents a TForm_Base as a window and answers
 * null for other classes, so Qt looks further.
 */
#include "app/formaccessible.h"

#include "app/unit_maj.h"

#include <QAccessibleWidget>

namespace {
QAccessibleInterface *makeInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String(TForm_Base::staticMetaObject.className()))
        if (auto *window = qobject_cast<TForm_Base *>(object))
            return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}
} // namespace

void FormAccessible::install()
{
    // The static's initializer runs once, so repeated calls register nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
