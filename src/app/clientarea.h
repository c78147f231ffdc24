// The client area of a group box, below the caption and inside the frame, and the placing of the
// box's controls in it. The stored layout gives every control's place within the client area of
// its group box, while Qt measures a child's place from the box's outer corner; without this the
// first row of controls runs through the caption.
#pragma once

#include <QRect>

class QGroupBox;
class QWidget;

// Where the style draws the caption of `box`.
QRect groupBoxCaption(const QGroupBox *box);

// For a group box: its contents rectangle, begun below the caption and inside the top frame line
// by the distance the style keeps from the frame's sides (styles let the contents begin at the
// frame line, some half-way down the caption, and leave the rest to a layout's margin). For any
// other widget: its whole rectangle.
QRect clientArea(const QWidget *parent);

// Moves every direct child of `box` by the offset of the box's client area. Call once, after the
// stored layout was loaded and before anything anchors a control to its place.
void placeInClientArea(QGroupBox *box);
// The same for every group box inside `root`.
void placeInClientAreas(QWidget *root);
