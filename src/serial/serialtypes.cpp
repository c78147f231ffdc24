/*
 * Turns line-setting enumerators into plain numbers.
 */
#include "serialtypes.h"

#include <array>

namespace {
// Must keep the order of TBaudRate: br_14400 is index 7, giving 14400.
constexpr std::array<qint32, 18> BaudRates = {110,    300,    600,    1200,   2400,   4800,
                                              9600,   14400,  19200,  38400,  56000,  57600,
                                              115200, 128000, 230400, 256000, 460800, 921600};
} // namespace

qint32 baudRateValue(TBaudRate rate)
{
    // An index past 17 throws std::out_of_range.
    return BaudRates.at(size_t(rate));
}

int dataBitsValue(TDataBits bits)
{
    // db5bits is 3, giving 5.
    return 8 - int(bits);
}
