/*
 * Reads the SERIALCOMM values into port entries, then adds the serial number and location that the
 * Enum keys hold for USB adapters. ports() builds the entries first and, if there are some, has
 * usbIdentities() walk the device and instance keys once for all of them. The two sides are joined
 * by port name in upper case. Cutting and judging names is left to the functions of
 * registryportname.h.
 */
#include "portsource_windows.h"

#include "serial/registryportname.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace vostrel {

namespace {
// Closes the key on every way out.
class KeyCloser
{
public:
    // Takes ownership of the key. Null is allowed and closes nothing, which usbIdentities() relies
    // on when the USB key cannot be opened.
    explicit KeyCloser(HKEY key) : m_key(key) {}
    ~KeyCloser()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    KeyCloser(const KeyCloser &) = delete;
    KeyCloser &operator=(const KeyCloser &) = delete;

private:
    HKEY m_key;
};

// Port names compare without regard to case (COM5 and com5 are one port).
std::string upper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// The names of the subkeys of `key`.
std::vector<std::string> subkeys(HKEY key)
{
    std::vector<std::string> names;
    char name[256];
    for (DWORD index = 0;; ++index) {
        // Goes in as the room in the buffer and comes back as the length without the NUL, so it is
        // set anew for each index.
        DWORD length = DWORD(sizeof name);
        const LONG result =
            RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS)
            names.emplace_back(name, length);
    }
    return names;
}

// A text value of `subkey` below `key`; empty when there is none.
std::string textValue(HKEY key, const std::string &subkey, const char *value)
{
    char data[256];
    DWORD length = DWORD(sizeof data);
    // A value that is not REG_SZ, or is too long for the buffer, fails here too and reads as
    // empty.
    if (RegGetValueA(key, subkey.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &length) !=
        ERROR_SUCCESS)
        return {};
    // The length counts the terminating NUL; the cut at the first NUL removes it, for locations as
    // well as port names.
    return portNameFromRegistryData(std::string_view(data, length));
}

struct Identity
{
    std::string serial;
    std::string location;
};

// Every instance of every device under an Enum key that names a port: the port's name (upper
// case) with the instance's key path below `key`.
std::map<std::string, std::string> portInstances(HKEY key)
{
    std::map<std::string, std::string> out;
    for (const std::string &device : subkeys(key)) {
        HKEY deviceKey = nullptr;
        if (RegOpenKeyExA(key, device.c_str(), 0, KEY_READ, &deviceKey) != ERROR_SUCCESS)
            continue;
        KeyCloser closer(deviceKey);
        for (const std::string &instance : subkeys(deviceKey)) {
            const std::string path = device + '\\' + instance;
            const std::string port =
                textValue(key, path + '\\' + WindowsPortSource::DeviceParametersKey,
                          WindowsPortSource::PortNameValue);
            // When several instances name the same port, emplace keeps the first one found.
            if (!port.empty())
                out.emplace(upper(port), path);
        }
    }
    return out;
}

// The serial number and socket of every USB serial adapter Windows knows, by port name.
std::map<std::string, Identity> usbIdentities()
{
    std::map<std::string, Identity> out;
    HKEY usb = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, WindowsPortSource::EnumUsbKey, 0, KEY_READ, &usb) !=
        ERROR_SUCCESS)
        usb = nullptr;
    KeyCloser usbCloser(usb);
    // Without the USB key the location stays empty, but FTDI serial numbers can still be read from
    // their own key.
    const auto location = [usb](const std::string &path) {
        return usb ? textValue(usb, path, WindowsPortSource::LocationValue) : std::string();
    };

    // FTDI ports go in first: emplace does not replace an entry, so they win over a USB instance
    // that names the same port.
    HKEY ftdi = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, WindowsPortSource::EnumFtdiBusKey, 0, KEY_READ, &ftdi) ==
        ERROR_SUCCESS) {
        KeyCloser closer(ftdi);
        for (const auto &[port, path] : portInstances(ftdi)) {
            // The path VID_0403+PID_6001+A6008isPA\0000 is cut before the backslash, giving serial
            // A6008isP and the location path VID_0403&PID_6001\A6008isP.
            const FtdiBusDevice device = ftdiBusDevice(path.substr(0, path.find('\\')));
            // The adapter itself, with its socket, is the USB device of that serial number.
            out.emplace(port, Identity{device.serial, device.serial.empty()
                                                          ? std::string()
                                                          : location(device.usbHardwareId + '\\' +
                                                                     device.serial)});
        }
    }
    if (usb)
        for (const auto &[port, path] : portInstances(usb))
            out.emplace(port, Identity{serialFromUsbInstance(path.substr(path.find('\\') + 1)),
                                       location(path)});
    return out;
}
} // namespace

std::vector<PortEntry> WindowsPortSource::ports() const
{
    std::vector<PortEntry> out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    KeyCloser closer(key);

    DWORD valueCount = 0;
    DWORD maxNameLength = 0;
    DWORD maxDataLength = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount,
                         &maxNameLength, &maxDataLength, nullptr, nullptr) != ERROR_SUCCESS)
        return out;

    // The longest name is reported without its NUL, so the buffer needs one character more.
    std::vector<char> name(maxNameLength + 1);
    std::vector<BYTE> data(maxDataLength + 1);
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = DWORD(name.size());
        DWORD dataLength = DWORD(data.size());
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type,
                                          data.data(), &dataLength);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        // A value that has outgrown the buffers since they were sized is left out; the others are
        // still read.
        if (result != ERROR_SUCCESS)
            continue;
        const std::string valueName(name.data(), nameLength);
        const PortFamily family = familyFromRegistryValueName(valueName);
        if (family == PortFamily::None)
            continue;
        PortEntry entry;
        entry.family = family;
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            entry.name = portNameFromRegistryData(
                std::string_view(reinterpret_cast<const char *>(data.data()), dataLength));
        } else {
            // The port stays in the list, with an empty name and this error.
            entry.error = std::string(InvalidDataPrefix) + valueName + InvalidDataSuffix;
        }
        out.push_back(std::move(entry));
    }
    if (out.empty())
        return out;
    const std::map<std::string, Identity> identities = usbIdentities();
    for (PortEntry &entry : out) {
        // An entry with an error has an empty name and matches nothing, since portInstances()
        // leaves empty names out.
        const auto found = identities.find(upper(entry.name));
        if (found == identities.end())
            continue;
        entry.serial = found->second.serial;
        entry.location = found->second.location;
    }
    return out;
}

std::shared_ptr<PortSource> defaultPortSource()
{
    return std::make_shared<WindowsPortSource>();
}

} // namespace vostrel
