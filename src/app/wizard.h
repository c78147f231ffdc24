// Wizard: the four steps of an update and the pauses between them, without I/O. The window tells
// it the step to go to and the time; it says which step's group box to show, and which work falls
// due when: the download at once on entering step 2, the device detection 1500 ms after step 3 is
// shown, the bootloader entry 500 ms after step 4 is shown. A step that is left cancels its wait.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

// The pauses between the wizard's steps, which give the device time to settle. (The wait after
// the probe on a manually connected port, before step 4, is the device session's.)
struct WizardWaits
{
    // On entering step 3, before the port of the list is opened.
    std::chrono::milliseconds beforeConnect{1500};
    // On entering step 4, before the device is restarted into its bootloader.
    std::chrono::milliseconds beforeUpdate{500};
};

class Wizard
{
public:
    // Finer than the waits, so that no wait ends early by the rounding of the moment it began.
    using Time = std::chrono::nanoseconds;
    enum class Work { None, Download, Connect, UpdateDevice };

    explicit Wizard(const WizardWaits &waits = {}) : m_waits(waits) {}

    qint32 Step() const { return m_step; }
    void setStep(qint32 step) { m_step = step; }

    // The transition of the current step: the step whose group box is now shown (none for a
    // step outside 2 to 4, which changes nothing), and the work due at once.
    struct Transition
    {
        qint32 shown = 0;
        Work now = Work::None;
    };
    Transition GoToStep(Time now);

    // The work whose wait is over at `now`, if any; its wait is done.
    Work takeDue(Time now);
    std::optional<Time> nextWake() const { return m_dueAt; }
    void cancelWaits();
    // The user did `work` by hand (a click on "Connect" during step 3's pause): the wizard's own
    // run of it stands down.
    void doneByUser(Work work);

private:
    WizardWaits m_waits;
    qint32 m_step = 0;
    Work m_pending = Work::None;
    std::optional<Time> m_dueAt;
};
