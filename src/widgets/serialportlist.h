// A drop-down list of the serial ports present on this computer, limited to the driver families
// its four flags select. It refreshes itself whenever the user drops it down.
#pragma once

#include "serial/portsource.h"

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
    // All four families enabled, no items, the platform's port source; the box is editable so
    // that its text can hold a name that is not (or no longer) in the list.
    explicit TSerialPortList(QWidget *parent = nullptr);

    bool DetectNativePort() const { return m_detectNativePort; }
    void setDetectNativePort(bool detect) { m_detectNativePort = detect; }
    bool DetectFTDI() const { return m_detectFTDI; }
    void setDetectFTDI(bool detect) { m_detectFTDI = detect; }
    bool DetectCPX() const { return m_detectCPX; }
    void setDetectCPX(bool detect) { m_detectCPX = detect; }
    bool DetectBluetooth() const { return m_detectBluetooth; }
    void setDetectBluetooth(bool detect) { m_detectBluetooth = detect; }

    // The chosen port name.
    QString Text() const { return currentText(); }
    void setText(const QString &text);

    // Rebuilds the items from the port source, family by family in the order native, CP210x,
    // FTDI, Bluetooth, and selects the first one; when none is found the text stays as it was.
    // Throws std::runtime_error when the source could not read a port of an enabled family;
    // the items found before it stay and the text is left alone.
    void Refresh();

    std::shared_ptr<vostrel::PortSource> portSource() const { return m_source; }
    void setPortSource(std::shared_ptr<vostrel::PortSource> source)
    {
        m_source = std::move(source);
    }

    // Refreshes before dropping down, so a device plugged in later appears; the chosen port stays
    // chosen while it is still present.
    void showPopup() override;

private:
    std::shared_ptr<vostrel::PortSource> m_source;
    bool m_detectNativePort = true;
    bool m_detectFTDI = true;
    bool m_detectCPX = true;
    bool m_detectBluetooth = true;
};
