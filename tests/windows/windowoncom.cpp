#include "windowoncom.h"

#include "../app/testwindow.h"
#include "testfirmware.h"

#include <QFile>
#include <QTest>

#include <windows.h>

#include <utility>

namespace {

constexpr wchar_t SerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The driver's device names tell the adapter's family: FTDI's VCP driver, the PC's own UART and
// Silicon Labs' CP210x driver.
const std::pair<const wchar_t *, const wchar_t *> SerialComm[] = {
    {L"\\Device\\Serial0", L"COM1"},
    {L"\\Device\\VCP0", L"COM5"},
    {L"\\Device\\Silabser0", L"COM4"}};

bool writeSerialComm(bool set)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SerialCommKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto &[device, port] : SerialComm) {
        const auto bytes = DWORD((wcslen(port) + 1) * sizeof(wchar_t));
        ok = (set ? RegSetValueExW(key, device, 0, REG_SZ, reinterpret_cast<const BYTE *>(port),
                                   bytes)
                  : RegDeleteValueW(key, device)) == ERROR_SUCCESS &&
             ok;
    }
    RegCloseKey(key);
    return ok;
}

} // namespace

SerialCommValues::SerialCommValues() : m_written(writeSerialComm(true)) {}

SerialCommValues::~SerialCommValues()
{
    writeSerialComm(false);
}

bool windowoncom::readyWithLocalFile(TestWindow &w, const QString &folder, qint64 bytes)
{
    const QString firmware = folder + QStringLiteral("/firmware.plv");
    QFile file(firmware);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(vostrel::testfirmware::encryptedPlv(
            vostrel::testfirmware::randomHexFile(bytes, 7).split('\n'))) < 0)
        return false;
    file.close();
    w.click(QStringLiteral("Button_Ready"));
    if (!QTest::qWaitFor([&] { return w.get<QPushButton>("Button_LoadFile")->isVisible(); },
                         TimeoutMs))
        return false;
    return w.loadFile(firmware);
}
