/*
 * Builds pixmaps and the program's icon from raw images in the resources, each checked against its
 * own header and copied, with a null image as the result when a check fails.
 */
#include "assets/prerendered.h"

#include <QImage>
#include <QResource>
#include <QtEndian>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

// Reads a raw image that the prerender tool wrote (its header says how).
QImage rawImage(const QString& path) {
    const QResource raw(path);
    if (!raw.isValid() || raw.compressionAlgorithm() != QResource::NoCompression || raw.size() < 8)
        return {};
    const uchar* data = raw.data();
    const quint32 width = qFromLittleEndian<quint32>(data);
    const quint32 height = qFromLittleEndian<quint32>(data + 4);
    // The bounds come first and keep the size sum small. A 16 by 16 picture must then be exactly 8
    // + 16 * 16 * 4 = 1032 bytes, so the copy below cannot read past the data.
    if (width == 0 || height == 0 || width > 4096 || height > 4096 ||
        raw.size() != 8 + qint64(width) * height * 4)
        return {};
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), data + 8 + qint64(y) * width * 4, width * 4);
    return image;
}

} // namespace

namespace prerendered {

QPixmap picture(const QString& path) {
    if (!path.startsWith(u":/"_s) || !path.endsWith(u".svg"_s))
        return {};
    // ":/glyphs/connect.svg" loses its first two and last four characters and becomes
    // ":/prerendered/glyphs/connect.raw".
    return QPixmap::fromImage(rawImage(u":/prerendered/"_s + path.mid(2).chopped(4) + u".raw"_s));
}

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 32, 64, 128})
        icon.addPixmap(
            QPixmap::fromImage(rawImage(u":/prerendered/icon/tolchat-%1.raw"_s.arg(size))));
    return icon;
}

} // namespace prerendered
