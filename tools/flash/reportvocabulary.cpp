/*
 * Turns the report's two enums into the fixed lowercase words that stand for them in its output,
 * through two independent switches that keep no state.
 */
#include "flash/reportvocabulary.h"

namespace vostrel {

// The result points to a string literal, so it stays valid for the whole run and the caller must
// not free it. Scripts match on these words, so changing one changes what --json promises them.
const char *eventName(ReportEvent event)
{
    // There is no default case, so a compiler that checks switches over enums can point out an
    // enumerator added without a name.
    switch (event) {
    case ReportEvent::Download:
        return "download";
    case ReportEvent::Firmware:
        return "firmware";
    case ReportEvent::Watching:
        return "watching";
    case ReportEvent::Warning:
        return "warning";
    case ReportEvent::Error:
        return "error";
    case ReportEvent::Interrupted:
        return "interrupted";
    case ReportEvent::PortBusy:
        return "port-busy";
    case ReportEvent::Opened:
        return "opened";
    case ReportEvent::ProbeReply:
        return "probe-reply";
    case ReportEvent::WaitingBootloader:
        return "waiting-bootloader";
    case ReportEvent::Bootloader:
        return "bootloader";
    case ReportEvent::Progress:
        return "progress";
    case ReportEvent::Retry:
        return "retry";
    case ReportEvent::Done:
        return "done";
    case ReportEvent::Failed:
        return "failed";
    case ReportEvent::Incomplete:
        return "incomplete";
    case ReportEvent::Checked:
        return "checked";
    case ReportEvent::Attached:
        return "attached";
    case ReportEvent::Detached:
        return "detached";
    case ReportEvent::Summary:
        return "summary";
    }
    // Reached only by a value that has no case above; the caller then gets an empty string, not a
    // null pointer.
    return "";
}

// Failed and Incomplete give the same words here as the events of those names in eventName(), but
// the two tables are separate: a word changed in one must be changed in the other to keep them
// alike.
QString outcomeName(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Updated:
        return QStringLiteral("updated");
    case UpdateOutcome::Failed:
        return QStringLiteral("failed");
    case UpdateOutcome::Incomplete:
        return QStringLiteral("incomplete");
    }
    // A value without a case gives a null QString, for which isEmpty() is true.
    return {};
}

} // namespace vostrel
