// CentreAnchor: keeps a control's centre where the layout put it in its group box's client area,
// horizontally and, when asked, vertically, also when the box is resized. A label is first sized to
// its text, so a centred label stays centred whenever its text changes; a text wider than the
// client area wraps within it, and moves up as far as its lines need, so that it is shown whole.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QLabel;

class CentreAnchor : public QObject
{
    Q_OBJECT

public:
    // The anchor is owned by the control; the control's present centre is the one it keeps.
    static CentreAnchor *attach(QWidget *control, Qt::Orientations directions = Qt::Horizontal);

    void recentre();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CentreAnchor(QWidget *control, Qt::Orientations directions);
    // Sizes `label` to its text, at most `room` wide.
    static void fitLabel(QLabel *label, int room);

    QPointer<QWidget> m_control;
    Qt::Orientations m_directions;
    // The centre as a share of the width and height of the parent's client area.
    double m_centreX = 0.5;
    double m_centreY = 0.5;
    // Where the layout put the control's top.
    int m_top = 0;
    bool m_busy = false;
};
