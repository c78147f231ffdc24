// WindowObserver: listens to the updater window's signals, as a person watches the window, and
// reports what happens: the caption of each step's group box as it appears, every new text of the
// status labels and the progress of the transfer in steps of a tenth (the dialogs service reports
// the message boxes). It can also save a picture of the window for each step.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class TForm_Base;

namespace vostrel {

class WindowObserver : public QObject
{
    Q_OBJECT
public:
    // Progress is reported each time it passes another tenth.
    static constexpr int ProgressStepPercent = 10;
    // The picture of the transfer's step is taken once this share of the blocks is acknowledged,
    // so that it shows the transfer under way.
    static constexpr int TransferPicturePercent = 50;

    // Receives each report line as it happens.
    using Sink = std::function<void(const QString &line)>;

    // Starts listening at once; screenshotFolder empty: no pictures.
    WindowObserver(TForm_Base *window, Sink sink, const QString &screenshotFolder = {},
                   QObject *parent = nullptr);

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

private:
    void stepEntered(int step, const QString &caption);
    void statusTextChanged(const QString &label, const QString &text);
    void progressChanged(int done, int total);
    // Saves the picture of the visible step (again, when it changed since), unless it is kept.
    void shootStep();

    QPointer<TForm_Base> m_window;
    Sink m_sink;
    QString m_screenshotFolder;
    QElapsedTimer m_clock;
    int m_step = 0;
    QString m_stepName;
    bool m_stepPictureKept = false;
    bool m_shotPending = false;
    QHash<QString, QStringList> m_texts;
    int m_lastTenth = -1;
    int m_lastTotal = -1;
    QStringList m_lines;
    QStringList m_steps;
};

} // namespace vostrel
