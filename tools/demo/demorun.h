// DemoRun: one run of vostrel-demo. Starts the simulated setting and the real window on it, clicks
// "Ready to update !" for the person when asked to, reports what happens, and at the end checks
// that the device received exactly the firmware image.
#pragma once

#include "demo/demooptions.h"
#include "sim/simulateddevice.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class DialogService;
class TForm_Base;

namespace vostrel {

class DemoRig;
class WindowObserver;

class DemoRun : public QObject
{
    Q_OBJECT

public:
    enum ExitCode {
        ExitImageReceived = 0,
        ExitImageNotReceived = 1,
        ExitTimedOut = 2,
        ExitSetupError = 3,
    };

    explicit DemoRun(const DemoOptions &options, QObject *parent = nullptr);
    ~DemoRun() override;

    // Starts the setting and shows the window; false (after saying why) when the setting cannot
    // start. finished() follows.
    bool start();

signals:
    void finished(int exitCode);

private:
    bool startSetting();
    void printSetting() const;
    void showWindow();
    void clickReady();
    // --interrupt: the update broke off when the adapter was pulled out; once it is back,
    // "Update device" is pressed.
    void recoverWhenBack();
    void click(const char *button);
    // Reports the device's side of a fault: each NAK it sends and each block that came again.
    void watchDevice();
    void report(const QString &line);
    void finish(const QString &why);
    // Whether the device and the window hold exactly the demo's image; says why not.
    bool imageReceived();

    DemoOptions m_options;
    QByteArray m_plv;
    QByteArray m_expected;
    // In this order: the observer watches the window, the window talks through the dialogs and
    // runs on the setting.
    std::unique_ptr<DemoRig> m_rig;
    std::unique_ptr<DialogService> m_dialogs;
    std::unique_ptr<TForm_Base> m_window;
    std::unique_ptr<WindowObserver> m_observer;
    SimulatedDevice::Stats m_seen;
    bool m_finished = false;
    bool m_recovering = false;
};

} // namespace vostrel
