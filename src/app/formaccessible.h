// What assistive technology sees of the updater's window: the application's main window (a frame
// for AT-SPI), named by its caption. Qt would take a window of the plain widget class for a
// client area inside another window (a filler).
#pragma once

class FormAccessible
{
public:
    // Makes Qt's accessibility see every TForm_Base so; once is enough.
    static void install();
};
