// The error raised by the firmware line cipher and its hash; the message is shown to the user as
// is.
#pragma once

#include <stdexcept>

namespace vostrel {

class CipherError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace vostrel
