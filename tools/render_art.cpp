// Build-time tool: draws each artwork SVG at its own size for a screen scaled RATIO times, into
// OUT_DIR/NAME@RATIOx, in the form the program reads back (platform/art_render.h). With --size, at
// SIZE x SIZE logical pixels instead, into OUT_DIR/NAME-SIZE@RATIOx (the window icon's sizes).
//   render_art [--size SIZE] <out_dir> <ratio> <file.svg>...
#include "platform/art_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    int fixedSize = 0;
    if (args.size() >= 3 && args[1] == QLatin1String("--size")) {
        fixedSize = args[2].toInt();
        args.remove(1, 2);
    }
    bool ratioOk = false;
    const int ratio = args.size() >= 3 ? args[2].toInt(&ratioOk) : 0;
    if (!ratioOk || ratio < 1 || ratio > 4 || fixedSize < 0 || fixedSize > 1024) {
        std::fprintf(stderr, "usage: render_art [--size SIZE] <out_dir> <ratio> <file.svg>...\n");
        return 2;
    }
    const QDir out(args[1]);
    for (qsizetype i = 3; i < args.size(); ++i) {
        QSvgRenderer svg(args[i]);
        if (!svg.isValid()) {
            std::fprintf(stderr, "render_art: cannot read %s\n", qPrintable(args[i]));
            return 1;
        }
        const QSize size = fixedSize > 0 ? QSize(fixedSize, fixedSize) : svg.defaultSize();
        const QString name = QFileInfo(args[i]).completeBaseName() +
                             (fixedSize > 0 ? QStringLiteral("-%1").arg(fixedSize) : QString());
        const QImage image = RenderArt(svg, size, ratio);
        uchar header[kArtPixelsHeader];
        qToLittleEndian<qint32>(size.width(), header);
        qToLittleEndian<qint32>(size.height(), header + 4);
        QFile file(out.filePath(name + QStringLiteral("@%1x").arg(ratio)));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(header), kArtPixelsHeader) != kArtPixelsHeader ||
            file.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()) !=
                image.sizeInBytes() ||
            !file.flush()) {
            std::fprintf(stderr, "render_art: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
