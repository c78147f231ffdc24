// vostrel-screenshots DIR: draws the updater window as the user sees it in each of the four
// wizard steps, and the whole stored layout with every group box and the page control, to PNG
// files in DIR, so that the layout can be reviewed without a device.
#include "app/clientarea.h"
#include "app/storedlook.h"
#include "app/unit_maj.h"
#include "buildsettings.h"
#include "cli/helpandversion.h"
#include "demo/picturefile.h"
#include "demo/printingdialogs.h"
#include "net/networkmodule.h"
#include "ui_unit_maj.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

namespace {
const QStringList GroupBoxes = {"GroupBox_Intro", "GroupBox_File", "GroupBox_Connexion",
                                "GroupBox_Update"};

bool save(QWidget &widget, const QString &path)
{
    QApplication::processEvents();
    if (const QString problem = vostrel::savePicture(widget.grab(), path); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Shows the group box of one step alone, as the wizard does on entering it.
void showStep(TForm_Base &form, int step)
{
    for (int i = 0; i < GroupBoxes.size(); ++i)
        form.findChild<QGroupBox *>(GroupBoxes[i])->setVisible(i + 1 == step);
}
} // namespace

int main(int argc, char *argv[])
{
    // The pictures are the window's own drawing, which needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vostrel-screenshots"));
    QApplication::setApplicationVersion(QLatin1String(vostrel::build::Version));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws the updater window in each wizard step, and the whole stored layout, "
                       "to PNG files in DIR (made when missing)."));
    const vostrel::HelpAndVersion answers(parser);
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("Where the pictures go."));
    const bool parsed = parser.parse(QCoreApplication::arguments());
    if (const std::optional<QString> answer = answers.answer())
        return vostrel::HelpAndVersion::print(*answer);
    if (!parsed || parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "usage: vostrel-screenshots DIR (see --help)\n");
        return 2;
    }
    const QString folder = parser.positionalArguments().first();
    const QDir out(folder);
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }

    // The working folder goes to a temporary profile, and the step handlers are not run: the
    // pictures show what each step looks like when it is entered.
    QTemporaryDir profile;
    vostrel::PrintingDialogs dialogs(
        [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    FormSetup setup;
    setup.profileFolder = [&profile] { return profile.path(); };
    TForm_Base form(dialogs, vostrel::networkmodule::downloads(), setup);
    form.show();

    bool ok = save(form, out.filePath("step1.png"));

    // Step 1's button ticks and hides the "Encrypted" box before step 2 shows.
    form.findChild<QCheckBox *>("CheckBox_Encrypted")->setChecked(true);
    form.findChild<QCheckBox *>("CheckBox_Encrypted")->hide();
    showStep(form, 2);
    form.findChild<QLabel *>("Label_Message1")->setText(TForm_Base::TextDownloading);
    form.findChild<QLabel *>("Label_Comment2")->setText(TForm_Base::TextDownloadTheFile);
    ok = save(form, out.filePath("step2.png")) && ok;

    showStep(form, 3);
    ok = save(form, out.filePath("step3.png")) && ok;

    showStep(form, 4);
    ok = save(form, out.filePath("step4.png")) && ok;
    form.hide();

    QWidget design;
    design.setFont(storedWindowFont());
    Ui::TForm_Base layout;
    layout.setupUi(&design);
    applyStoredLook(&design);
    placeInClientAreas(&design);
    design.show();
    ok = save(design, out.filePath("design.png")) && ok;

    return ok ? 0 : 1;
}
