// Build tool: draws SVG pictures into raw images for the prerendered resources.
//
//   prerender OUT_DIR SVG_DIR ENTRY...
//
// An ENTRY is a picture's path under SVG_DIR ("glyphs/connect.svg"), drawn at its own size as
// Qt's SVG image plugin draws it, or such a path with @SIZE ("icon/tolchat.svg@32"), drawn at
// SIZE by SIZE as Qt's SVG icon engine draws it. Each goes to OUT_DIR under the same path with
// .raw for .svg (and -SIZE before it): its width and height as two little-endian 32-bit numbers,
// then its pixels as premultiplied ARGB, 32 bits each in this machine's order.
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
    if (argc < 3) {
        std::fputs("usage: prerender OUT_DIR SVG_DIR ENTRY...\n", stderr);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString svgDir = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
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
        if (!write(out + u".raw"_s, image)) {
            std::fprintf(stderr, "prerender: cannot draw %s\n", qPrintable(entry));
            return 1;
        }
    }
    return 0;
}
