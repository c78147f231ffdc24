/*
 * Takes apart the strings Windows keeps about serial ports, by fixed position, first NUL or
 * separator. The functions hold no state and touch no registry; input of an unexpected shape gives
 * PortFamily::None or empty strings.
 */
#include "registryportname.h"

namespace vostrel {

namespace {
// The length of "\Device\", so in \Device\Silabser0 the tag is "Sil".
constexpr std::size_t TagOffset = 8; // character 9, counting from 1
constexpr std::size_t TagLength = 3;
constexpr std::string_view NativeTags[] = {"Ser", "Stn"};
constexpr std::string_view CpxTag = "Sil";
constexpr std::string_view FtdiTag = "VCP";
constexpr std::string_view BluetoothTag = "Bth";
// A name Windows makes for a device without a serial number joins its parts with '&'.
constexpr char GeneratedInstanceMark = '&';
constexpr char FtdiBusSeparator = '+';
constexpr char UsbHardwareIdSeparator = '&';
} // namespace

PortFamily familyFromRegistryValueName(std::string_view valueName)
{
    // substr() throws when its start lies beyond the end; a name that stops at the offset has no
    // tag either.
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
    // Without a NUL, find() gives npos and the whole text is kept.
    return std::string(data.substr(0, data.find('\0')));
}

std::string serialFromUsbInstance(std::string_view instance)
{
    if (instance.empty() || instance.find(GeneratedInstanceMark) != std::string_view::npos)
        return {};
    return std::string(instance);
}

FtdiBusDevice ftdiBusDevice(std::string_view deviceId)
{
    const std::size_t first = deviceId.find(FtdiBusSeparator);
    const std::size_t second =
        first == std::string_view::npos ? first : deviceId.find(FtdiBusSeparator, first + 1);
    if (second == std::string_view::npos)
        return {};
    const std::string_view serialAndPort = deviceId.substr(second + 1);
    // At least one character of serial number before the port letter.
    if (serialAndPort.size() < 2 ||
        serialAndPort.find(GeneratedInstanceMark) != std::string_view::npos)
        return {};
    FtdiBusDevice device;
    // For VID_0403+PID_6001+A6008isPA the separators are at 8 and 17: the last part loses its port
    // letter and becomes A6008isP, and the first two are joined as VID_0403&PID_6001.
    device.serial = std::string(serialAndPort.substr(0, serialAndPort.size() - 1));
    device.usbHardwareId = std::string(deviceId.substr(0, first)) + UsbHardwareIdSeparator +
                           std::string(deviceId.substr(first + 1, second - first - 1));
    return device;
}

} // namespace vostrel
