#include "portsource_linux.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace vostrel {

namespace fs = std::filesystem;

namespace {
constexpr char DriverLink[] = "device/driver";
constexpr char BluetoothPrefix[] = "rfcomm";
constexpr const char *NativeDrivers[] = {"serial8250", "serial", "port"};
constexpr char FtdiDriver[] = "ftdi_sio";
constexpr char CpxDriver[] = "cp210x";
// The tty's device: for a USB adapter the port of a usb-serial driver or the USB interface itself,
// below the USB device whose folder is named by its path on the bus (1-1.4: bus 1, port 1, then
// port 4 of the hub there) and holds the serial number the adapter reports.
constexpr char DeviceLink[] = "device";
constexpr char SerialFile[] = "serial";
// How far above the tty's device the USB device may sit (port, interface, device).
constexpr int UsbDeviceSearchDepth = 3;

// A USB device's folder name: bus number, '-', port numbers joined by '.'. Interfaces carry a
// ':' (1-1.4:1.0), root hubs are named usbN.
bool isUsbDevicePath(const std::string &name)
{
    const auto digits = [](const std::string &part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return std::isdigit((unsigned char)c) != 0;
        });
    };
    const std::size_t dash = name.find('-');
    if (dash == std::string::npos || !digits(name.substr(0, dash)))
        return false;
    std::size_t start = dash + 1;
    for (std::size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1)
        if (!digits(name.substr(start, dot - start)))
            return false;
    return digits(name.substr(start));
}

// The first line of a small sysfs attribute; empty when there is none.
std::string readAttribute(const fs::path &path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && std::isspace((unsigned char)line.back()))
        line.pop_back();
    return line;
}

// The adapter's serial number and USB path, read from what sysfs holds; a tty that is not on USB,
// or a tree without these files, gives none.
std::pair<std::string, std::string> usbIdentity(const fs::path &ttyFolder)
{
    std::error_code ec;
    fs::path device = fs::canonical(ttyFolder / DeviceLink, ec);
    if (ec)
        return {};
    for (int depth = 0; depth <= UsbDeviceSearchDepth && device.has_relative_path(); ++depth) {
        const std::string name = device.filename().string();
        if (isUsbDevicePath(name))
            return {readAttribute(device / SerialFile), name};
        device = device.parent_path();
    }
    return {};
}

// Compares names with runs of digits taken as numbers.
bool naturalLess(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit((unsigned char)a[i]) && std::isdigit((unsigned char)b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit((unsigned char)a[ie]))
                ++ie;
            while (je < b.size() && std::isdigit((unsigned char)b[je]))
                ++je;
            std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}
} // namespace

LinuxPortSource::LinuxPortSource(std::string sysfsRoot, std::string devRoot)
    : m_sysfsRoot(std::move(sysfsRoot)), m_devRoot(std::move(devRoot))
{}

PortFamily LinuxPortSource::familyOf(const std::string &ttyName, const std::string &driver)
{
    if (driver.empty())
        return ttyName.rfind(BluetoothPrefix, 0) == 0 ? PortFamily::Bluetooth : PortFamily::None;
    if (driver == FtdiDriver)
        return PortFamily::FTDI;
    if (driver == CpxDriver)
        return PortFamily::CPX;
    for (const char *native : NativeDrivers)
        if (driver == native)
            return PortFamily::Native;
    return PortFamily::None;
}

std::vector<PortEntry> LinuxPortSource::ports() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(m_sysfsRoot, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), naturalLess);

    std::vector<PortEntry> out;
    for (const auto &name : names) {
        // The link's target need not exist: only its last component names the driver.
        std::error_code linkError;
        const fs::path target =
            fs::read_symlink(fs::path(m_sysfsRoot) / name / DriverLink, linkError);
        const std::string driver = linkError ? std::string() : target.filename().string();
        const PortFamily family = familyOf(name, driver);
        if (family == PortFamily::None)
            continue;
        auto [serial, location] = usbIdentity(fs::path(m_sysfsRoot) / name);
        out.push_back({family,
                       (fs::path(m_devRoot) / name).string(),
                       {},
                       std::move(serial),
                       std::move(location)});
    }
    return out;
}

std::shared_ptr<PortSource> defaultPortSource()
{
    return std::make_shared<LinuxPortSource>();
}

} // namespace vostrel
