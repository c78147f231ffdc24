// iconsizes IN.png OUTDIR SIZE...: writes IN scaled to each SIZE as OUTDIR/SIZExSIZE/NAME.png, the
// layout of the hicolor icon theme's apps folders. Run at build time, so the 128-pixel icon stays
// the one picture kept in the repository.
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: iconsizes IN.png OUTDIR SIZE...\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QImage icon(input);
    if (icon.isNull()) {
        std::fprintf(stderr, "iconsizes: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString name = QFileInfo(input).fileName();
    for (int k = 3; k < argc; ++k) {
        const int size = QString::fromLatin1(argv[k]).toInt();
        if (size <= 0 || size > icon.width()) {
            std::fprintf(stderr, "iconsizes: %s is not a size up to %d\n", argv[k], icon.width());
            return 2;
        }
        const QString folder =
            QStringLiteral("%1/%2x%2").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        QDir().mkpath(folder);
        const QImage scaled =
            icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!scaled.save(folder + '/' + name, "PNG")) {
            std::fprintf(stderr, "iconsizes: cannot write %s/%s\n", qPrintable(folder),
                         qPrintable(name));
            return 1;
        }
    }
    return 0;
}
