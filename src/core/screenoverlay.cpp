/*
 * Paints a picture at given points into an off-screen image, cuts the window to the painted
 * pixels, and copies the image out on paint events. Each draw restarts a single-shot timer whose
 * timeout closes the window, and closing deletes it, so a caller must not rely on a plain pointer
 * after that.
 */
#include "core/screenoverlay.h"

#include <QBitmap>
#include <QPainter>
#include <QScreen>
#include <QTimer>

ScreenOverlay::ScreenOverlay(QScreen& screen)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    // An overlay still showing does not keep the application running once its last ordinary window
    // has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setScreen(&screen);
    setGeometry(screen.geometry());
    lifetime_.setSingleShot(true);
    connect(&lifetime_, &QTimer::timeout, this, &QWidget::close);
}

void ScreenOverlay::draw(const QPixmap& picture, const QList<QPoint>& places, int lifetimeMs) {
    if (drawing_.size() != size())
        drawing_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    drawing_.fill(Qt::transparent);
    {
        QPainter painter(&drawing_);
        for (QPoint at : places)
            painter.drawPixmap(at, picture);
    }
    // Without a compositor a translucent window shows black where nothing is drawn; the
    // window's shape keeps only the drawn pixels, as an icon's mask does.
    setMask(QBitmap::fromImage(drawing_.createAlphaMask(Qt::ThresholdAlphaDither)));
    lifetime_.start(lifetimeMs);
    update();
    show();
    raise();
}

void ScreenOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode copies alpha too, so transparent pixels replace what was there instead of
    // blending over it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, drawing_);
}
