// FirstPaint: tells the benchmark that started this program when its window has been painted for
// the first time (one line on standard output), then ends the program.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>

class FirstPaint : public QObject
{
public:
    static constexpr char PaintedLine[] = "painted\n";

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // Once this paint has been delivered and flushed.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    std::fputs(PaintedLine, stdout);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};
