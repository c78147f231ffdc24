// The smallest Qt widget program that paints what the updater's first window shows: a window of
// the updater's size with one group box, its caption "1 - Plugin USB", the two labels and the
// button, in the updater's fonts and colours (Arial 11, 16 bold maroon, 13 bold navy). It reports
// its first painted window and ends there, like the updater in the start-up benchmark.
#include "firstpaint.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace {
QFont arial(int pixelSize, bool bold = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QLabel *label(QWidget *parent, const QString &text, const QFont &font, const QColor &colour)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFont(arial(11));
    window.setFixedSize(314, 149);

    auto *box = new QGroupBox(QStringLiteral("1 - Plugin USB"), &window);
    box->setGeometry(4, 1, 308, 144);
    QLabel *title =
        label(box, QStringLiteral("Firmware Vostrel 2.91"), arial(16, true), QColor(128, 0, 0));
    title->setGeometry(72, 24, 164, 19);
    QLabel *comment =
        label(box, QStringLiteral("Connect the device to PC USB port \r\nand turn the power on"),
              arial(13, true), QColor(0, 0, 128));
    comment->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    comment->setGeometry(40, 52, 224, 32);
    auto *ready = new QPushButton(QStringLiteral("Ready to update !"), box);
    ready->setGeometry(102, 96, 100, 25);

    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
