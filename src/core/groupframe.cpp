/*
 * Paints an etched frame and then the caption over its top line; the order matters, since the
 * caption's background is what breaks the line.
 */
#include "core/groupframe.h"

#include <QPainter>

GroupFrame::GroupFrame(QWidget* parent) : QWidget(parent) {}

void GroupFrame::setTitle(const QString& title) {
    title_ = title;
    update();
}

void GroupFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm(font());
    // The frame starts at half the caption's height, so a 16-pixel caption has the line running
    // behind it at 8.
    const int top = fm.height() / 2;
    const QRect frame = rect().adjusted(0, top, -1, -1);
    // An etched line: dark, with a light one just inside it.
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Light));
    // Shifted one pixel right and down from the dark one; the earlier -1 leaves room for it inside
    // the widget.
    p.drawRect(frame.adjusted(1, 1, 0, 0));
    const int textWidth = fm.horizontalAdvance(title_);
    const QRect caption(8, 0, textWidth + 4, fm.height());
    p.fillRect(caption, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(caption, Qt::AlignCenter, title_);
}
