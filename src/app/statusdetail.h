// The detail of a step's status line: why a step failed, or how a long wait goes on. The label
// keeps its short text in its place in the group box; the detail is its tooltip, wrapped to the
// screen, and its accessible description, which a screen reader says with the text.
#pragma once

class QLabel;
class QString;

// Sets the detail of `label`; an empty one removes it. Lines are kept.
void setStatusDetail(QLabel *label, const QString &detail);
