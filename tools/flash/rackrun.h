// RackRun: the update of several devices at once (a rack), one PortUpdate per port on the one
// event loop. A failing device never disturbs the others. Tells the FlashReport what happens and
// keeps each port's result.
#pragma once

#include "flash/flashreport.h"
#include "flash/portwatcher.h"
#include "flash/updaterun.h"
#include "update/devicesession.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <vector>

namespace vostrel {

class FlashLog;

class RackRun : public UpdateRun
{
    Q_OBJECT

public:
    // `log` may be null (no --log).
    RackRun(const QList<Adapter> &ports, const QByteArray &image, FlashReport &report,
            FlashLog *log = nullptr, const DeviceSessionConfig &config = {},
            QObject *parent = nullptr);
    ~RackRun() override;

    // Starts every port's update.
    void start() override;
    void interrupt() override;
    // One result per port, in the order of the ports.
    QList<UpdateResult> results() const override;

protected:
    bool anyRunning() const override;

private:
    std::vector<std::unique_ptr<PortUpdate>> m_updates;
};

} // namespace vostrel
