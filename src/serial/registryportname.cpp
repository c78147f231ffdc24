#include "registryportname.h"

namespace vostrel {

namespace {
constexpr std::size_t TagOffset = 8; // character 9, counting from 1
constexpr std::size_t TagLength = 3;
constexpr std::string_view NativeTags[] = {"Ser", "Stn"};
constexpr std::string_view CpxTag = "Sil";
constexpr std::string_view FtdiTag = "VCP";
constexpr std::string_view BluetoothTag = "Bth";
} // namespace

PortFamily familyFromRegistryValueName(std::string_view valueName)
{
    if (valueName.size() <= TagOffset)
        return PortFamily::None;
    const std::string_view tag = valueName.substr(TagOffset, TagLength);
    for (const auto native : NativeTags)
        if (tag == native)
            return PortFamily::Native;
    if (tag == CpxTag)
        return PortFamily::CPX;
    if (tag == FtdiTag)
        return PortFamily::FTDI;
    if (tag == BluetoothTag)
        return PortFamily::Bluetooth;
    return PortFamily::None;
}

std::string portNameFromRegistryData(std::string_view data)
{
    return std::string(data.substr(0, data.find('\0')));
}

} // namespace vostrel
