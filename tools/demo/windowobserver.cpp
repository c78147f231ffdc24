/*
 * Turns the window's signals into report lines and, when a folder was given, into one PNG per
 * step. Each signal updates the state of the current step, reports a line and may ask for a
 * picture, which is taken later from the event loop. Entering a step resets the picture state, so
 * later texts of that step overwrite its file until the transfer's picture is kept.
 */
#include "demo/windowobserver.h"

#include "demo/picturefile.h"

#include "app/unit_maj.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>

namespace vostrel {

namespace {

constexpr int TransferStep = 4;

// "3 -  Device detect" -> "step3-device-detect"
QString fileNameOf(const QString &caption)
{
    // The run " -  " becomes one dash, giving "3-device-detect"; a caption ending in " !" would
    // leave a dash at the end, which the loop cuts off.
    QString name = caption.toLower();
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    return QStringLiteral("step") + name;
}

} // namespace

WindowObserver::WindowObserver(TForm_Base *window, Sink sink, const QString &screenshotFolder,
                               QObject *parent)
    : QObject(parent), m_window(window), m_sink(std::move(sink)),
      m_screenshotFolder(screenshotFolder)
{
    m_clock.start();
    if (!m_screenshotFolder.isEmpty())
        QDir().mkpath(m_screenshotFolder);
    connect(window, &TForm_Base::stepEntered, this, &WindowObserver::stepEntered);
    connect(window, &TForm_Base::statusTextChanged, this, &WindowObserver::statusTextChanged);
    connect(window, &TForm_Base::progressChanged, this, &WindowObserver::progressChanged);
}

void WindowObserver::report(const QString &line)
{
    // The line is kept without its time, so lines() can be compared between runs.
    m_lines.append(line);
    if (m_sink)
        m_sink(QStringLiteral("[%1 s] %2").arg(elapsedSeconds(), 7, 'f', 3).arg(line));
}

void WindowObserver::stepEntered(int step, const QString &caption)
{
    m_step = step;
    m_stepName = fileNameOf(caption);
    m_stepPictureKept = false;
    m_steps.append(caption);
    report(QStringLiteral("step: \"%1\"").arg(caption));
    shootStep();
}

void WindowObserver::statusTextChanged(const QString &label, const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    m_texts[label].append(text);
    report(QStringLiteral("%1: \"%2\"").arg(label, text));
    shootStep();
}

void WindowObserver::progressChanged(int done, int total)
{
    // Whole-number division: 37 of 120 blocks gives 370 / 120 = 3, the same tenth as 36, so
    // nothing is reported again until 48.
    const int tenth = total > 0 ? done * (100 / ProgressStepPercent) / total : 0;
    if (total == m_lastTotal && tenth == m_lastTenth)
        return;
    // Remembered even when nothing has moved: after 0 of 120 the first report comes at block 12,
    // and a transfer that starts over is reported afresh.
    m_lastTotal = total;
    m_lastTenth = tenth;
    // A bar that has not moved yet says nothing.
    if (done <= 0)
        return;
    report(QStringLiteral("progress: %1 % (%2 of %3 blocks)")
               .arg(total > 0 ? done * 100 / total : 0)
               .arg(done)
               .arg(total));
    if (m_step == TransferStep && !m_stepPictureKept &&
        done * 100 >= total * TransferPicturePercent) {
        // Asked for before the flag is set, because shootStep() does nothing once the picture is
        // kept. A shot already pending serves as this one.
        shootStep();
        m_stepPictureKept = true;
    }
}

void WindowObserver::shootStep()
{
    if (m_screenshotFolder.isEmpty() || m_stepName.isEmpty() || m_stepPictureKept || m_shotPending)
        return;
    // The picture shows the step once the handler that changed it has set all its texts.
    m_shotPending = true;
    QTimer::singleShot(0, this, [this] {
        m_shotPending = false;
        if (m_stepPictureKept && m_step != TransferStep)
            return;
        // The name is read when the timer fires, so a step entered in between gets the picture
        // under its own name.
        screenshot(m_stepName);
    });
}

QString WindowObserver::screenshot(const QString &name)
{
    // The guarded pointer turns null when the window is destroyed, so a late timer ends here.
    if (m_screenshotFolder.isEmpty() || !m_window)
        return {};
    const QString path = QDir(m_screenshotFolder).filePath(name + QStringLiteral(".png"));
    // A label's new text is sized and placed by a posted layout request; the picture shows the
    // window as the person sees it, after that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (const QString problem = savePicture(m_window->grab(), path); !problem.isEmpty()) {
        report(problem);
        return {};
    }
    return path;
}

} // namespace vostrel
