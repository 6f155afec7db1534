// The prank pictures, glst: eleven pictures addressed by index, each with its icon form if any.
#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

class PictureList {
public:
    enum class Kind { Icon, Bitmap };
    struct Item {
        QString name;
        Kind kind = Kind::Icon;
        // At its natural size: an icon with its transparency, a bitmap opaque.
        QPixmap picture;
        // Every image of an icon, the picture among them; null for a bitmap, which has no
        // icon form.
        QIcon icon;
    };

    // From the program's resources (":/pictures/"), drawn from their SVGs at the first look
    // into the list: most runs play no prank, and the window's first frame need not wait.
    PictureList() = default;

    int count() const { return int(items().size()); }
    // Throws Error for an index outside the list.
    const Item& item(int index) const;

private:
    const QList<Item>& items() const;

    mutable QList<Item> items_; // empty until the first look
};
