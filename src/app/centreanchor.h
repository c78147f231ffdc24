// CentreAnchor: keeps a control centred in its group box, horizontally and, when asked, vertically.
// A label is first sized to its text, so a centred label stays centred whenever its text changes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class CentreAnchor : public QObject
{
    Q_OBJECT

public:
    // The anchor is owned by the control and centres it at once.
    static CentreAnchor *attach(QWidget *control, Qt::Orientations directions = Qt::Horizontal);

    void recentre();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CentreAnchor(QWidget *control, Qt::Orientations directions);

    QPointer<QWidget> m_control;
    Qt::Orientations m_directions;
    bool m_busy = false;
};
