// A drop-down list of the serial ports present on this computer, limited to the driver families
// its four flags select. It shows its PortList (the ports as data, which others read too) and
// refreshes it whenever the user drops the list down. A name typed into it is taken as the port
// to use and never added to the list; Enter says the user has chosen.
#pragma once

#include "serial/portlist.h"

#include <QComboBox>

#include <memory>

class TSerialPortList : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(bool DetectNativePort READ DetectNativePort WRITE setDetectNativePort)
    Q_PROPERTY(bool DetectFTDI READ DetectFTDI WRITE setDetectFTDI)
    Q_PROPERTY(bool DetectCPX READ DetectCPX WRITE setDetectCPX)
    Q_PROPERTY(bool DetectBluetooth READ DetectBluetooth WRITE setDetectBluetooth)

public:
    // All four families enabled, no items, the platform's port source. The box is editable, so
    // that its text can hold a name that is not (or no longer) in the list, from the moment it is
    // first shown or has to hold such a name: an editable box makes its line edit, completer and
    // list view at once, about a megabyte that a window starting at another step would carry.
    explicit TSerialPortList(QWidget *parent = nullptr);

    // The ports the box shows, as data; it lives as long as the box, as a combo box's model does.
    vostrel::PortList *portList() const { return m_list; }

    bool DetectNativePort() const { return m_list->detectNativePort(); }
    void setDetectNativePort(bool detect) { m_list->setDetectNativePort(detect); }
    bool DetectFTDI() const { return m_list->detectFTDI(); }
    void setDetectFTDI(bool detect) { m_list->setDetectFTDI(detect); }
    bool DetectCPX() const { return m_list->detectCPX(); }
    void setDetectCPX(bool detect) { m_list->setDetectCPX(detect); }
    bool DetectBluetooth() const { return m_list->detectBluetooth(); }
    void setDetectBluetooth(bool detect) { m_list->setDetectBluetooth(detect); }

    // The chosen port name.
    QString Text() const { return currentText(); }
    void setText(const QString &text);

    // Reads the ports again (PortList::refresh()); the items follow, and the first one is
    // selected; when none is found, or a port could not be read, the text stays as it was.
    // Throws std::runtime_error when the source could not read a port of an enabled family.
    void Refresh() { m_list->refresh(); }

    std::shared_ptr<vostrel::PortSource> portSource() const { return m_list->source(); }
    void setPortSource(std::shared_ptr<vostrel::PortSource> source)
    {
        m_list->setSource(std::move(source));
    }

    // Refreshes before dropping down, so a device plugged in later appears; the chosen port stays
    // chosen while it is still present.
    void showPopup() override;

signals:
    // Enter or the keypad's Enter in the box (not in its open list): the user has chosen the port
    // the box shows, typed or picked.
    void confirmed();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showPorts(bool complete);

    vostrel::PortList *m_list;
};
