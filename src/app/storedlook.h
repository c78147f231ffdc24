// The window's stored look: the fonts and colours its texts were laid out in (Arial at pixel
// sizes, the form file cannot keep those). Given as fonts and palettes, so that every control is
// drawn by the platform's own style; a style sheet would put the whole window under Qt's style
// sheet engine, which costs a start-up about a megabyte of memory for the same look.
#pragma once

#include <QFont>

class QWidget;

// The window's own font (Arial, 11 pixels), which every control inherits unless stored otherwise.
QFont storedWindowFont();

// Gives the controls below `form` (as loaded from the stored layout, found by name) their stored
// fonts and colours. Call once after loading the layout and before placing the controls.
void applyStoredLook(QWidget *form);
