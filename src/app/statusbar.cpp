/*
 * Draws the panel edges and size grip by hand, while a child label shows the text. Painting and
 * label layout both start from the panel width constants, so the label stays inside the third
 * panel.
 */
#include "app/statusbar.h"

#include <QLabel>
#include <QPainter>

StatusBar::StatusBar(QWidget* parent) : QWidget(parent), text_(new QLabel(this)) {
    setFixedHeight(21);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void StatusBar::resizeEvent(QResizeEvent*) {
    const int left = Panel0Width + Panel1Width + 4;
    // At width 400, left is 126 and the label is 258 wide. It ends 16 pixels short of the edge,
    // clear of the grip lines; qMax stops a negative width.
    text_->setGeometry(left, 3, qMax(0, width() - left - 16), height() - 5);
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor dark = palette().color(QPalette::Mid);
    const QColor light = palette().color(QPalette::Light);
    auto sunken = [&](QRect r) {
        p.setPen(dark);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(light);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    };
    sunken(QRect(0, 2, Panel0Width - 2, height() - 3));
    sunken(QRect(Panel0Width, 2, Panel1Width - 2, height() - 3));
    sunken(
        QRect(Panel0Width + Panel1Width, 2, width() - Panel0Width - Panel1Width - 1, height() - 3));
    // The size grip's diagonal lines in the corner.
    p.setPen(dark);
    for (int i = 4; i <= 12; i += 4)
        p.drawLine(width() - i, height() - 2, width() - 2, height() - i);
}
