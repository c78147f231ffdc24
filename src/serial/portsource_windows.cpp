#include "portsource_windows.h"

#include "serial/registryportname.h"

#include <windows.h>

#include <string>
#include <vector>

namespace vostrel {

namespace {
// Closes the key on every way out.
class KeyCloser
{
public:
    explicit KeyCloser(HKEY key) : m_key(key) {}
    ~KeyCloser() { RegCloseKey(m_key); }
    KeyCloser(const KeyCloser &) = delete;
    KeyCloser &operator=(const KeyCloser &) = delete;

private:
    HKEY m_key;
};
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
            entry.error = std::string(InvalidDataPrefix) + valueName + InvalidDataSuffix;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::shared_ptr<PortSource> defaultPortSource()
{
    return std::make_shared<WindowsPortSource>();
}

} // namespace vostrel
