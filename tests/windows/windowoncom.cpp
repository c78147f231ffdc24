/*
 * Puts serial port names into the registry for as long as an object lives, and takes the window
 * from its first button to a loaded firmware file. The constructor and the destructor run the same
 * routine over the same list, once to set and once to delete, so the values removed are the ones
 * written.
 */
#include "windowoncom.h"

#include "sim/demofirmware.h"
#include "testfirmware.h"
#include "testwindow.h"

#include <QFile>
#include <QList>
#include <QTest>

#include <windows.h>

#include <iterator>
#include <utility>

namespace {

constexpr wchar_t SerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The driver's device names tell the adapter's family: FTDI's VCP driver (\Device\VCPn), the PC's
// own UART and Silicon Labs' CP210x driver.
const std::pair<QString, QString> OtherPorts[] = {{"\\Device\\Serial0", "COM1"},
                                                  {"\\Device\\Silabser0", "COM4"}};

bool writeSerialComm(const QStringList &ftdiPorts, bool set)
{
    // The FTDI names count up from the list's order: {"COM5", "COM6"} gives \Device\VCP0 = COM5
    // and \Device\VCP1 = COM6.
    QList<std::pair<QString, QString>> values(std::begin(OtherPorts), std::end(OtherPorts));
    for (qsizetype i = 0; i < ftdiPorts.size(); ++i)
        values.append({QStringLiteral("\\Device\\VCP%1").arg(i), ftdiPorts[i]});
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SerialCommKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto &[device, port] : values) {
        const auto name = reinterpret_cast<const wchar_t *>(device.utf16());
        // The size is in bytes and includes the terminating null, as REG_SZ data requires: "COM5"
        // gives (4 + 1) * 2 = 10.
        const auto bytes = DWORD((port.size() + 1) * sizeof(wchar_t));
        // The registry call stands before "&& ok", so after one failure the remaining values are
        // still written or deleted.
        ok = (set ? RegSetValueExW(key, name, 0, REG_SZ,
                                   reinterpret_cast<const BYTE *>(port.utf16()), bytes)
                  : RegDeleteValueW(key, name)) == ERROR_SUCCESS &&
             ok;
    }
    RegCloseKey(key);
    return ok;
}

} // namespace

SerialCommValues::SerialCommValues(const QStringList &ftdiPorts)
    : m_ftdiPorts(ftdiPorts), m_written(writeSerialComm(ftdiPorts, true))
{}

SerialCommValues::~SerialCommValues()
{
    writeSerialComm(m_ftdiPorts, false);
}

bool windowoncom::readyWithLocalFile(TestWindow &w, const QString &folder, qint64 bytes)
{
    const QString firmware = folder + QStringLiteral("/firmware.plv");
    QFile file(firmware);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(vostrel::testfirmware::encryptedPlv(
            vostrel::DemoFirmware::makeHex(bytes, 7).split('\n'))) < 0)
        return false;
    // Closing flushes the buffered bytes, so the window reads a complete file.
    file.close();
    w.click(QStringLiteral("Button_Ready"));
    if (!QTest::qWaitFor([&] { return w.get<QPushButton>("Button_LoadFile")->isVisible(); },
                         TimeoutMs))
        return false;
    return w.loadFile(firmware);
}
