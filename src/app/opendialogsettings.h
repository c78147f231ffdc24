// OpenDialogSettings: what the open-file dialog offers (its filter and default suffix), kept by the
// window and handed to the dialogs service when the user picks a firmware file.
#pragma once

#include <QString>

class OpenDialogSettings
{
public:
    // Filter as "Description|pattern" pairs joined by "|", e.g. "Firmware hex|*.hex".
    QString filter;
    // Suffix without the dot that a typed name without suffix receives.
    QString defaultSuffix;

    // The filter in the form Qt's file dialog takes: "Firmware hex (*.hex)", one per line.
    QString qtNameFilters() const;
};
