// The window's stored look: the fonts and colours its texts were laid out in (Arial at pixel
// sizes, the form file cannot keep those), on the light background the colours were chosen for.
// Given as fonts and palettes, so that every control is drawn by the platform's own style; a
// style sheet would put the whole window under Qt's style sheet engine, which costs a start-up
// about a megabyte of memory for the same look.
#pragma once

#include <QFont>
#include <QPalette>

class QWidget;

// The window's own font (Arial, 11 pixels), which every control inherits unless stored otherwise.
QFont storedWindowFont();

// The light palette of a Windows dialog that the window's navy, maroon, green and black texts
// were chosen on: a dark desktop theme would put them on dark grey, where they cannot be read.
QPalette storedPalette();

// Gives `form` the stored palette and the controls below it (as loaded from the stored layout,
// found by name) their stored fonts and colours. Call once after loading the layout and before
// placing the controls.
void applyStoredLook(QWidget *form);
