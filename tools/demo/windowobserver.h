// WindowObserver: watches the updater window from outside, as a person would, and reports what
// becomes visible: the caption of each step's group box as it appears, every new text of the
// status labels and the progress of the transfer in steps of a tenth. It can also save a picture
// of the window for each step.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QLabel;
class QWidget;

namespace vostrel {

class WindowObserver : public QObject
{
    Q_OBJECT
public:
    // How often the window is looked at.
    static constexpr int PollPeriodMs = 5;
    // Progress is reported each time it passes another tenth.
    static constexpr int ProgressStepPercent = 10;

    // Receives each report line as it happens.
    using Sink = std::function<void(const QString &line)>;

    // Starts watching at once; screenshotFolder empty: no pictures.
    WindowObserver(QWidget *window, Sink sink, const QString &screenshotFolder = {},
                   QObject *parent = nullptr);

    // Looks at the window now (also done every PollPeriodMs). Call it before reporting anything
    // of your own, so the report keeps the order in which things happened.
    void poll();
    // Reports a line of the caller's own with the same time stamp format.
    void report(const QString &line);
    // Saves the window as <folder>/<name>.png when a folder was given; returns the path or empty.
    QString screenshot(const QString &name);

    // Every line reported so far, without time stamps.
    const QStringList &lines() const { return m_lines; }
    // The captions of the group boxes in the order they became visible.
    const QStringList &steps() const { return m_steps; }
    // The texts a label showed, in order (blank texts left out).
    QStringList textsOf(const QString &labelName) const { return m_texts.value(labelName); }
    double elapsedSeconds() const { return m_clock.nsecsElapsed() / 1e9; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reportLabels(const std::function<bool(const QLabel *)> &which);
    // Saves the picture of `step` while it is the visible step.
    void shootStep(const QString &step);

    QPointer<QWidget> m_window;
    Sink m_sink;
    QString m_screenshotFolder;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QString m_visibleStep;
    QHash<QString, QString> m_labelText;
    QHash<QString, QStringList> m_texts;
    int m_lastTenth = -1;
    int m_lastMax = -1;
    QStringList m_lines;
    QStringList m_steps;
    QStringList m_shotSteps;
};

} // namespace vostrel
