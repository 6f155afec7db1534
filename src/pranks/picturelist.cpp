#include "pranks/picturelist.h"

#include "core/error.h"

#include <QImage>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Source {
    QString name;
    PictureList::Kind kind;
    // The images' files, the one drawn last: it is the icon's natural size.
    QStringList files;
};

QPixmap load(const QString& file, PictureList::Kind kind) {
    QImage image(u":/pictures/"_s + file);
    // A bitmap has no transparency at all, so it covers what it is drawn over.
    if (kind == PictureList::Kind::Bitmap)
        image = image.convertToFormat(QImage::Format_RGB32);
    return QPixmap::fromImage(image);
}

} // namespace

const QList<PictureList::Item>& PictureList::items() const {
    if (!items_.isEmpty())
        return items_;
    using enum Kind;
    const QList<Source> sources = {
        {u"p1"_s, Icon, {u"p1.svg"_s}},     {u"p2"_s, Icon, {u"p2.svg"_s}},
        {u"p3"_s, Icon, {u"p3.svg"_s}},     {u"p4"_s, Icon, {u"p4-16.svg"_s, u"p4.svg"_s}},
        {u"p5"_s, Icon, {u"p5.svg"_s}},     {u"p6"_s, Icon, {u"p6.svg"_s}},
        {u"p7"_s, Icon, {u"p7.svg"_s}},     {u"p8"_s, Icon, {u"p8.svg"_s}},
        {u"p9"_s, Icon, {u"p9.svg"_s}},     {u"p0"_s, Bitmap, {u"p0.svg"_s}},
        {u"p11"_s, Bitmap, {u"p11.svg"_s}},
    };
    for (const Source& source : sources) {
        Item item{source.name, source.kind, {}, {}};
        for (const QString& file : source.files) {
            item.picture = load(file, source.kind);
            if (source.kind == Icon)
                item.icon.addPixmap(item.picture);
        }
        items_.append(item);
    }
    return items_;
}

const PictureList::Item& PictureList::item(int index) const {
    if (index < 0 || index >= count())
        throw Error(u"Индекс списка картинок вне допустимого диапазона (%1)"_s.arg(index));
    return items().at(index);
}
