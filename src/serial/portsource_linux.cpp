#include "portsource_linux.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace vostrel {

namespace fs = std::filesystem;

namespace {
constexpr char DriverLink[] = "device/driver";
constexpr char BluetoothPrefix[] = "rfcomm";
constexpr const char *NativeDrivers[] = {"serial8250", "serial", "port"};
constexpr char FtdiDriver[] = "ftdi_sio";
constexpr char CpxDriver[] = "cp210x";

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
        if (family != PortFamily::None)
            out.push_back({family, (fs::path(m_devRoot) / name).string(), {}});
    }
    return out;
}

std::shared_ptr<PortSource> defaultPortSource()
{
    return std::make_shared<LinuxPortSource>();
}

} // namespace vostrel
