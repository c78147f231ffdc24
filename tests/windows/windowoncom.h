// What the tests of the window as a Windows program on a COM port share: the registry's list of
// serial ports as a computer with an FTDI adapter on COM5 has it, and the way to step 3 with a
// local firmware file.
#pragma once

#include <QString>
#include <QStringList>

class TestWindow;

// The SERIALCOMM values of a computer with its own UART (COM1), a CP210x adapter (COM4) and FTDI
// adapters on `ftdiPorts`, written while the object lives.
class SerialCommValues
{
public:
    explicit SerialCommValues(const QStringList &ftdiPorts = {QStringLiteral("COM5")});
    ~SerialCommValues();
    SerialCommValues(const SerialCommValues &) = delete;
    SerialCommValues &operator=(const SerialCommValues &) = delete;

    bool isWritten() const { return m_written; }

private:
    QStringList m_ftdiPorts;
    bool m_written = false;
};

namespace windowoncom {

constexpr int TimeoutMs = 20000;

// One press of "Ready to update !": the built-in address of the test setup leads nowhere, so the
// window offers a local file, a .plv of `bytes` random bytes written into `folder`, which brings
// it to step 3.
bool readyWithLocalFile(TestWindow &w, const QString &folder, qint64 bytes);

} // namespace windowoncom
