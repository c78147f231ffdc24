/*
 * Builds the window on quick or hands-on settings and lets a test drive it through its named
 * controls. A test makes a setup, constructs the TestWindow, sets the ports and then loads a file
 * or clicks; the window's signals fill steps, statusLines and outcomes meanwhile. The helpers that
 * make firmware files need no window.
 */
#include "testwindow.h"

#include "net/networkmodule.h"
#include "sim/demofirmware.h"
#include "testfirmware.h"

#include <QFile>

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

using namespace std::chrono_literals;

namespace {
// In wizard order: showStepAlone takes the box at index k as step k + 1.
const QStringList GroupBoxes = {"GroupBox_Intro", "GroupBox_File", "GroupBox_Connexion",
                                "GroupBox_Update"};
}

FormSetup TestWindow::quickSetup(const QString &profile)
{
    FormSetup setup;
    // The lambda keeps its own copy of profile, so the setup can outlive the argument.
    setup.profileFolder = [profile] { return profile; };
    setup.waits = {5ms, 5ms};
    setup.session.manualProbeWait = 5ms;
    setup.session.tickPeriod = 20ms;
    setup.signOfLifePeriod = 20ms;
    setup.session.transfer.answerTimeoutMs = 300;
    // The simulated devices of these tests answer at once on an unpaced line, sooner than a
    // block could cross a real one.
    setup.session.transfer.minimumAnswerTime = 0ns;
    // Nothing listens on port 1 of the loopback address: a download fails at once and never
    // leaves the machine.
    setup.firmwareUrl = QUrl(QStringLiteral("http://127.0.0.1:1/uploads/181025/vostrel.plv"));
    return setup;
}

FormSetup TestWindow::handsOnSetup(const QString &profile)
{
    FormSetup setup = quickSetup(profile);
    // An hour outlasts a test function, so the test must run each step itself. The 20 ms tick and
    // sign-of-life periods of quickSetup still apply.
    setup.waits = {1h, 1h};
    setup.session.manualProbeWait = 1h;
    return setup;
}

TestWindow::TestWindow(FormSetup setup, bool show)
    : ports(std::make_shared<vostrel::StaticPortSource>())
{
    // A source already in the setup wins; setPorts then fills a list this window does not read.
    if (!setup.portSource)
        setup.portSource = ports;
#ifndef Q_OS_WIN
    // Pseudo-terminals have no modem lines: the scan may probe every port. (Under wine a
    // pseudo-terminal behind a COM port shows CTS up, so the window reads it from the line as it
    // does on a user's computer.)
    if (!setup.clearToSend)
        setup.clearToSend = [](const QString &) { return true; };
#endif
    form = std::make_unique<TForm_Base>(dialogs, vostrel::networkmodule::downloads(), setup);
    // Connected once the form exists, so signals emitted while it was being constructed are not
    // recorded.
    QObject::connect(form.get(), &TForm_Base::stepEntered, form.get(),
                     [this](int step, const QString &) { steps << step; });
    QObject::connect(form.get(), &TForm_Base::statusTextChanged, form.get(),
                     [this](const QString &label, const QString &text) {
                         statusLines << label + QStringLiteral(": ") + text;
                     });
    QObject::connect(form.get(), &TForm_Base::updateFinished, form.get(),
                     [this](bool succeeded, const QString &) { outcomes << succeeded; });
    if (show)
        form->show();
}

QStringList TestWindow::log() const
{
    // Leaves the page control shown on the log page. An empty pane gives a list of one empty
    // string, not an empty list.
    return onPage<QPlainTextEdit>(QStringLiteral("TabSheet_Log"), QStringLiteral("Memo"))
        ->toPlainText()
        .split(u'\n');
}

void TestWindow::showPage(const QString &page) const
{
    auto *pages = get<QTabWidget>(QStringLiteral("PageControl_DataFile"));
    pages->setCurrentWidget(get(page));
    pages->show();
}

void TestWindow::click(const QString &button) const
{
    QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton);
}

void TestWindow::setPorts(const QStringList &names)
{
    std::vector<vostrel::PortEntry> entries;
    for (const QString &name : names)
        entries.push_back({vostrel::PortFamily::FTDI, name.toStdString(), {}});
    ports->setPorts(entries);
}

bool TestWindow::loadFile(const QString &path)
{
    // Set before the handler runs, because the handler asks for the path during the call. It stays
    // set for later dialogs.
    dialogs.openFileAnswer = path;
    form->Button_LoadFileClick();
    return form->step() == 3;
}

QGroupBox *TestWindow::showStepAlone(int step) const
{
    QGroupBox *shown = nullptr;
    // Step 2 shows index 1, GroupBox_File, and hides the other three. A step outside 1 to 4 hides
    // them all and returns null.
    for (int k = 0; k < GroupBoxes.size(); ++k) {
        auto *box = get<QGroupBox>(GroupBoxes[k]);
        box->setVisible(k + 1 == step);
        if (k + 1 == step)
            shown = box;
    }
    return shown;
}

QByteArray TestWindow::firmwareFile(int size, bool encrypted)
{
    const QByteArray hex = vostrel::DemoFirmware::makeHex(size, quint32(size));
    return encrypted ? vostrel::testfirmware::encryptedPlv(hex.split('\n')) : hex;
}

QString TestWindow::writeFirmware(const QString &folder, int size, bool encrypted)
{
    const QString path =
        folder + (encrypted ? QStringLiteral("/image.plv") : QStringLiteral("/image.hex"));
    QFile file(path);
    // Opening for writing truncates, so a second call for the same folder and kind replaces the
    // first file. The file is closed, and its buffer flushed, when it goes out of scope on return.
    if (!file.open(QIODevice::WriteOnly) || file.write(firmwareFile(size, encrypted)) < 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QStringList TestWindow::visibleGroupBoxes() const
{
    QStringList result;
    // isVisible also needs visible parents, so a window built with show false and not shown since
    // gives an empty list.
    for (const QString &name : GroupBoxes)
        if (get(name)->isVisible())
            result << name;
    return result;
}
