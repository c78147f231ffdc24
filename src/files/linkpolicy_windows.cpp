#include "files/linkpolicy.h"

namespace vostrel {

// Windows has no sticky shared folders: a user's temporary folder is the user's own.
QString refusedLink(const QString &)
{
    return {};
}

} // namespace vostrel
