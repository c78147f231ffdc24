/*
 * Keeps a combo box in step with a PortList: its changed signal rebuilds the items in showPorts(),
 * whoever caused the refresh. Rebuilding selects the first port, so showPopup() remembers the
 * user's choice and puts it back.
 */
#include "widgets/serialportlist.h"

#include <QKeyEvent>
#include <QStringList>

#include <stdexcept>

TSerialPortList::TSerialPortList(QWidget *parent)
    : QComboBox(parent), m_list(new vostrel::PortList(vostrel::defaultPortSource(), this))
{
    connect(m_list, &vostrel::PortList::changed, this, &TSerialPortList::showPorts);
    // The items are the ports found; a typed name stays the box's text only.
    setInsertPolicy(QComboBox::NoInsert);
}

void TSerialPortList::setText(const QString &text)
{
    // A box not yet editable can only show one of its items, so it turns editable when the name is
    // not among them.
    if (!isEditable()) {
        setCurrentText(text);
        if (currentText() == text)
            return;
        setEditable(true);
    }
    setEditText(text);
}

void TSerialPortList::showEvent(QShowEvent *event)
{
    if (!isEditable())
        setEditable(true);
    QComboBox::showEvent(event);
}

void TSerialPortList::keyPressEvent(QKeyEvent *event)
{
    QComboBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepted after the base class has handled the key, so that Enter does not travel on to
        // the parent.
        event->accept();
        emit confirmed();
    }
}

void TSerialPortList::showPorts(bool complete)
{
    // Read before clear(), which would take the text away.
    const QString previous = Text();
    const QStringList names = m_list->names();
    clear();
    addItems(names);
    if (names.isEmpty() || !complete) {
        setText(previous);
    } else {
        setCurrentIndex(0);
        setText(names.first());
    }
}

void TSerialPortList::showPopup()
{
    const QString chosen = Text();
    try {
        Refresh();
    } catch (const std::exception &) {
        // The ports found before the unreadable one are offered; nothing to report from a
        // drop-down.
    }
    const int index = findText(chosen);
    if (index >= 0) {
        setCurrentIndex(index);
        setText(chosen);
    }
    QComboBox::showPopup();
}
