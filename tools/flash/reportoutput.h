// Where vostrel-flash's report goes, behind one interface: a terminal (lines redrawn in place,
// TerminalOutput), a pipe or file (plain lines, PlainOutput) or a script (--json, JsonOutput). The
// report (FlashReport) keeps what each port's line says in a ReportModel and tells its output what
// happened, in the report's vocabulary; each output decides how much of it to write and how.
#pragma once

#include "flash/reportvocabulary.h"

#include <QList>
#include <QString>

namespace vostrel {

class ReportOutput
{
public:
    virtual ~ReportOutput() = default;

    virtual void firmware(const FirmwareFacts &firmware) = 0;
    // The download, when it starts, as bytes come and now and then while none do.
    virtual void download(const DownloadState &state) = 0;
    // What belongs to no port: what a station watches, warnings and errors (which the program
    // also says on standard error).
    virtual void notice(ReportEvent kind, const QString &text, const ReportFields &fields) = 0;
    // Lines were added to the model (all at once for a rack, one by one for a station).
    virtual void linesChanged() {}
    virtual void portEvent(int index, const PortEvent &event) = 0;
    // A station's counts changed.
    virtual void countsChanged() {}
    virtual void summary(const QList<UpdateResult> &results, bool interrupted) = 0;
    // Writes what is due now (a terminal's frame); called after every event and on a timer.
    virtual void flush() {}
};

} // namespace vostrel
