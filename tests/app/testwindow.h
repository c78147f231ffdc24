// TestWindow: the real updater window offscreen for tests, with the dialogs answered by
// RecordingDialogs, the ports of a list the test sets, and what the window reports through its
// signals recorded. The window's own state stays private: tests drive its handlers and look at
// its controls and signals, as a person would.
#pragma once

#include "app/unit_maj.h"
#include "recordingdialogs.h"
#include "sim/staticportsource.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <memory>

class TestWindow
{
public:
    // Short wizard pauses and timer periods, a short answer timeout, a download that goes to a
    // loopback port on which nobody listens, and `profile` as the user's profile folder.
    static FormSetup quickSetup(const QString &profile);
    // The same with pauses that never end: nothing of the wizard runs on its own.
    static FormSetup handsOnSetup(const QString &profile);

    // The window is created (FormCreate runs) and, when `show`, shown. The port list takes its
    // ports from `ports` unless the setup names a source of its own.
    explicit TestWindow(FormSetup setup, bool show = true);

    template <typename T = QWidget> T *get(const QString &name) const
    {
        T *widget = form->findChild<T *>(name);
        if (!widget)
            qFatal("no control %s", qPrintable(name));
        return widget;
    }
    QString text(const QString &label) const { return get<QLabel>(label)->text(); }
    // Shows the page control the user never sees, on the page `page` ("TabSheet_Log", ...), and
    // returns the control `name` on it.
    template <typename T> T *onPage(const QString &page, const QString &name) const
    {
        showPage(page);
        return get<T>(name);
    }
    // The lines of the log pane, on its page shown.
    QStringList log() const;
    void click(const QString &button) const;
    // The FTDI ports the port list finds from now on.
    void setPorts(const QStringList &ports);
    // Chooses `path` in the open-file dialog of "Load file"; true when the window moved on to
    // step 3 with it.
    bool loadFile(const QString &path);
    // The group boxes visible now, by name.
    QStringList visibleGroupBoxes() const;
    // Shows step `step`'s group box alone, as the wizard shows it, without running the step's
    // work; returns the box.
    QGroupBox *showStepAlone(int step) const;

    // A firmware file of `size` bytes of made-up data (as Intel HEX, or encrypted under the
    // build's passphrase as "Ready to update !" asks for), and the same written into `folder`
    // as image.hex or image.plv; a file that cannot be written ends the test program.
    static QByteArray firmwareFile(int size, bool encrypted);
    static QString writeFirmware(const QString &folder, int size, bool encrypted);
    void showPage(const QString &page) const;

    std::shared_ptr<vostrel::StaticPortSource> ports;
    RecordingDialogs dialogs;
    std::unique_ptr<TForm_Base> form;
    // What the window reported: steps entered, "label: text" lines, and outcomes.
    QList<int> steps;
    QStringList statusLines;
    QList<bool> outcomes;
};
