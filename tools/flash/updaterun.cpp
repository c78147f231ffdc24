#include "flash/updaterun.h"

#include "flash/portupdate.h"

namespace vostrel {

UpdateRun::UpdateRun(QObject *parent) : QObject(parent) {}

UpdateRun::~UpdateRun() = default;

bool UpdateRun::takeLogError(const PortUpdate &update)
{
    if (update.logError().isEmpty() || !m_logError.isEmpty())
        return false;
    m_logError = update.logError();
    emit logFailed(m_logError);
    return true;
}

void UpdateRun::finishWhenIdle()
{
    if (m_finishPosted || !mayEnd() || anyRunning())
        return;
    m_finishPosted = true;
    // From the event loop: the last update may end inside start() or interrupt().
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_finished = true;
            emit finished();
        },
        Qt::QueuedConnection);
}

} // namespace vostrel
