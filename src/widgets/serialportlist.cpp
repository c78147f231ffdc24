#include "widgets/serialportlist.h"

#include <QStringList>

#include <stdexcept>

TSerialPortList::TSerialPortList(QWidget *parent)
    : QComboBox(parent), m_source(vostrel::defaultPortSource())
{
    setEditable(true);
}

void TSerialPortList::setText(const QString &text)
{
    if (isEditable())
        setEditText(text);
    else
        setCurrentText(text);
}

void TSerialPortList::Refresh()
{
    const QString previous = Text();
    clear();
    setText(previous);

    const std::vector<vostrel::PortEntry> entries =
        m_source ? m_source->ports() : std::vector<vostrel::PortEntry>{};
    const std::pair<bool, vostrel::PortFamily> passes[] = {
        {m_detectNativePort, vostrel::PortFamily::Native},
        {m_detectCPX, vostrel::PortFamily::CPX},
        {m_detectFTDI, vostrel::PortFamily::FTDI},
        {m_detectBluetooth, vostrel::PortFamily::Bluetooth},
    };
    QStringList found;
    for (const auto &[enabled, family] : passes) {
        if (!enabled)
            continue;
        for (const auto &entry : entries) {
            if (entry.family != family)
                continue;
            if (!entry.error.empty()) {
                addItems(found);
                setText(previous);
                throw std::runtime_error(entry.error);
            }
            found << QString::fromStdString(entry.name);
        }
    }
    addItems(found);
    if (found.isEmpty()) {
        setText(previous);
    } else {
        setCurrentIndex(0);
        setText(found.first());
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
