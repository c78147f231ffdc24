#include "demo/windowobserver.h"

#include "widgets/colorprogress.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>

namespace vostrel {

namespace {

// The status labels of the four steps, in step order.
const char *const StatusLabels[] = {"Label_Message1", "Label_Comment2", "Label_Comment3",
                                    "Label_Message"};
const char *const ProgressBarName = "ColorProgress_Update";

// "3 -  Device detect" -> "step3-device-detect"
QString fileNameOf(const QString &caption)
{
    QString name = caption.toLower();
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    return QStringLiteral("step") + name;
}

} // namespace

WindowObserver::WindowObserver(QWidget *window, Sink sink, const QString &screenshotFolder,
                               QObject *parent)
    : QObject(parent), m_window(window), m_sink(std::move(sink)),
      m_screenshotFolder(screenshotFolder)
{
    m_clock.start();
    if (!m_screenshotFolder.isEmpty())
        QDir().mkpath(m_screenshotFolder);
    for (const char *name : StatusLabels)
        if (const auto *label = window->findChild<QLabel *>(QString::fromLatin1(name)))
            m_labelText.insert(QString::fromLatin1(name), label->text());
    // A step can be passed quicker than a poll period (short waits in tests), so each group box
    // also reports its own showing.
    for (QGroupBox *box : window->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly))
        box->installEventFilter(this);
    connect(&m_timer, &QTimer::timeout, this, &WindowObserver::poll);
    m_timer.start(PollPeriodMs);
}

bool WindowObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent && qobject_cast<QGroupBox *>(watched))
        poll();
    return QObject::eventFilter(watched, event);
}

void WindowObserver::report(const QString &line)
{
    m_lines.append(line);
    if (m_sink)
        m_sink(QStringLiteral("[%1 s] %2").arg(elapsedSeconds(), 7, 'f', 3).arg(line));
}

void WindowObserver::shootStep(const QString &step)
{
    if (m_screenshotFolder.isEmpty() || step != m_visibleStep)
        return;
    const QString saved = screenshot(fileNameOf(step));
    if (!saved.isEmpty() && !m_shotSteps.contains(step)) {
        m_shotSteps.append(step);
        report(QStringLiteral("screenshot: %1").arg(saved));
    }
}

QString WindowObserver::screenshot(const QString &name)
{
    if (m_screenshotFolder.isEmpty() || !m_window)
        return {};
    const QString path = QDir(m_screenshotFolder).filePath(name + QStringLiteral(".png"));
    // A label's new text is sized and placed by a posted layout request; the picture shows the
    // window as the person sees it, after that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!m_window->grab().save(path))
        return {};
    return path;
}

void WindowObserver::poll()
{
    if (!m_window)
        return;
    const qsizetype reportedBefore = m_lines.size();

    // The step: the one group box of the window that is visible. Texts that changed in the box
    // being left come before the new step, texts of the new box after it.
    const QGroupBox *entered = nullptr;
    for (const QGroupBox *box : m_window->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly))
        if (box->isVisibleTo(m_window) && box->title() != m_visibleStep)
            entered = box;
    reportLabels(
        [entered](const QLabel *label) { return !entered || !entered->isAncestorOf(label); });
    if (entered) {
        m_visibleStep = entered->title();
        m_steps.append(m_visibleStep);
        report(QStringLiteral("step: \"%1\"").arg(m_visibleStep));
        reportLabels([](const QLabel *) { return true; });
        // The step's picture once the handler that showed it has set its texts.
        QTimer::singleShot(0, this, [this, step = m_visibleStep] {
            poll();
            shootStep(step);
        });
    }

    if (const auto *bar =
            m_window->findChild<TColorProgress *>(QString::fromLatin1(ProgressBarName));
        bar && bar->isVisibleTo(m_window)) {
        const int range = bar->maxValue() - bar->minValue();
        const int done = bar->progress() - bar->minValue();
        const int tenth = range > 0 ? done * (100 / ProgressStepPercent) / range : 0;
        if (bar->maxValue() != m_lastMax || tenth != m_lastTenth) {
            m_lastMax = bar->maxValue();
            m_lastTenth = tenth;
            // A bar that has not moved yet says nothing.
            if (done > 0)
                report(QStringLiteral("progress: %1 (%2 of %3 blocks)")
                           .arg(bar->text())
                           .arg(bar->progress())
                           .arg(bar->maxValue()));
        }
    }

    // A step's picture shows its last state: taken again whenever something in it changed.
    if (m_lines.size() > reportedBefore && m_shotSteps.contains(m_visibleStep))
        shootStep(m_visibleStep);
}

void WindowObserver::reportLabels(const std::function<bool(const QLabel *)> &which)
{
    for (const char *name : StatusLabels) {
        const QString key = QString::fromLatin1(name);
        const auto *label = m_window->findChild<QLabel *>(key);
        if (!label || !which(label) || label->text() == m_labelText.value(key))
            continue;
        m_labelText.insert(key, label->text());
        if (label->text().trimmed().isEmpty())
            continue;
        m_texts[key].append(label->text());
        report(QStringLiteral("%1: \"%2\"").arg(key, label->text()));
    }
}

} // namespace vostrel
