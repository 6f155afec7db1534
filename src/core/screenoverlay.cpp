#include "core/screenoverlay.h"

#include <QBitmap>
#include <QPainter>
#include <QScreen>
#include <QTimer>

ScreenOverlay::ScreenOverlay(QScreen& screen, const QImage& drawing, int lifetimeMs)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint),
      drawing_(drawing) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setScreen(&screen);
    setGeometry(screen.geometry());
    // Without a compositor a translucent window shows black where nothing is drawn; the
    // window's shape keeps only the drawn pixels, as an icon's mask does.
    setMask(QBitmap::fromImage(drawing_.createAlphaMask(Qt::ThresholdAlphaDither)));
    QTimer::singleShot(lifetimeMs, this, &QWidget::close);
    show();
    raise();
}

void ScreenOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, drawing_);
}
