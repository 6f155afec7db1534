/*
 * Draws a bar from two clamped numbers; both setters end in changed(), which repaints and, if the
 * progress moved, tells accessibility clients.
 */
#include "core/gauge.h"

#include <QAccessible>
#include <QPainter>

Gauge::Gauge(QWidget* parent) : QWidget(parent) {}

void Gauge::setMaxValue(qint64 max) {
    const qint64 before = progress_;
    max_ = qMax<qint64>(0, max);
    // A lower maximum pulls the progress down with it: 80 of 100 becomes 50 when the maximum drops
    // to 50.
    progress_ = qBound<qint64>(0, progress_, max_);
    changed(before);
}

void Gauge::setProgress(qint64 progress) {
    const qint64 before = progress_;
    progress_ = qBound<qint64>(0, progress, max_);
    changed(before);
}

void Gauge::changed(qint64 before) {
    update();
    if (progress_ != before) { // a screen reader follows the transfer
        QAccessibleValueChangeEvent event(this, progress_);
        QAccessible::updateAccessibility(&event);
    }
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Button));
    if (max_ > 0 && progress_ > 0) {
        // Width inside the one-pixel border: 102 pixels at 25 of 100 give 25. Doubles keep large
        // byte counts from overflowing the product.
        const int w = int(double(r.width() - 2) * double(progress_) / double(max_));
        p.fillRect(QRect(1, 1, w, r.height() - 2), palette().color(QPalette::Highlight));
    }
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
}
