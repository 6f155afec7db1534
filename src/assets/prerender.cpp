// Build tool: draws SVG pictures into raw images for the prerendered resources.
//
//   prerender [--png] OUT_DIR SVG_DIR ENTRY...
//
// An ENTRY is a picture's path under SVG_DIR ("glyphs/connect.svg"), drawn at its own size as
// Qt's SVG image plugin draws it, or such a path with @SIZE ("icon/tolchat.svg@32"), drawn at
// SIZE by SIZE as Qt's SVG icon engine draws it. Each goes to OUT_DIR under the same path with
// .raw for .svg (and -SIZE before it): its width and height as two little-endian 32-bit numbers,
// then its pixels as premultiplied ARGB, 32 bits each in this machine's order. With --png each
// goes to a PNG file instead, .png for .svg (the desktop's icons are drawn so).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

bool write(const QString& path, const QImage& drawn) {
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (image.isNull() || !out.open(QIODevice::WriteOnly))
        return false;
    const quint32 size[2] = {qToLittleEndian(quint32(image.width())),
                             qToLittleEndian(quint32(image.height()))};
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    for (int y = 0; y < image.height(); ++y)
        out.write(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    return out.error() == QFileDevice::NoError;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bool png = argc > 1 && qstrcmp(argv[1], "--png") == 0;
    const int first = png ? 2 : 1;
    if (argc < first + 2) {
        std::fputs("usage: prerender [--png] OUT_DIR SVG_DIR ENTRY...\n", stderr);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[first]);
    const QString svgDir = QString::fromLocal8Bit(argv[first + 1]);
    for (int i = first + 2; i < argc; ++i) {
        const QString entry = QString::fromLocal8Bit(argv[i]);
        const qsizetype at = entry.indexOf(u'@');
        const QString name = entry.left(at);
        const QString svg = svgDir + u'/' + name;
        QString out = outDir + u'/' + name.chopped(4);
        QImage image;
        if (at < 0) {
            image = QImageReader(svg).read();
        } else {
            const int size = entry.mid(at + 1).toInt();
            image = QIcon(svg).pixmap(size, size).toImage();
            out += u'-' + QString::number(size);
        }
        const bool written =
            png ? QDir().mkpath(QFileInfo(out).path()) && image.save(out + u".png"_s, "PNG")
                : write(out + u".raw"_s, image);
        if (!written) {
            std::fprintf(stderr, "prerender: cannot draw %s\n", qPrintable(entry));
            return 1;
        }
    }
    return 0;
}
