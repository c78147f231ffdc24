#include "app/storedlook.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace {

const char *const WindowFontFamily = "Arial";
constexpr int WindowFontPixelSize = 11;

// The face of a Windows dialog and its button (240, 240, 240) a shade lighter: Qt's Fusion style
// darkens the inside of a group box by 3, where the green status texts would fall below a
// contrast of 4.5 : 1. And the selection of a Windows list.
const QColor DialogFace(245, 245, 245);
const QColor Selection(0, 120, 215);

const QColor Maroon(128, 0, 0);
const QColor Navy(0, 0, 128);
const QColor Green(0, 128, 0);
const QColor Black(0, 0, 0);

struct StoredText
{
    const char *name;
    int pixelSize;
    bool bold;
    // Of the control's text and the texts of everything in it.
    QColor colour;
};

const StoredText StoredTexts[] = {
    {"Label_VersionTitle", 16, true, Maroon},
    {"Label_Comment1", 13, true, Navy},
    {"Label_Comment2", 13, true, Navy},
    {"Label_Message1", 11, true, Green},
    {"Button_Connect", 11, false, Black},
    {"Label_Comment3", 13, true, Green},
    {"GroupBox_Update", 11, false, Black},
    {"Button_UpdateDevice", 11, false, Black},
    {"Label_Message", 13, true, Green},
    // The tabs and the log of the page control nobody sees unless it is shown.
    {"PageControl_DataFile", 11, false, Black},
};

} // namespace

QFont storedWindowFont()
{
    QFont font(QString::fromLatin1(WindowFontFamily));
    font.setPixelSize(WindowFontPixelSize);
    return font;
}

QPalette storedPalette()
{
    // Black texts on the face, white fields, greyed texts when disabled.
    QPalette palette(DialogFace);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, Selection);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    return palette;
}

void applyStoredLook(QWidget *form)
{
    form->setPalette(storedPalette());
    for (const StoredText &text : StoredTexts) {
        auto *control = form->findChild<QWidget *>(QString::fromLatin1(text.name));
        if (!control)
            continue;
        QFont font = storedWindowFont();
        font.setPixelSize(text.pixelSize);
        font.setBold(text.bold);
        control->setFont(font);
        QPalette palette = control->palette();
        // A disabled control keeps the platform's greyed text.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            for (QPalette::ColorRole role :
                 {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
                palette.setColor(group, role, text.colour);
        control->setPalette(palette);
    }
}
