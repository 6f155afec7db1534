#include "core/speedbutton.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Checkable only so that QAbstractButton calls nextCheckState() on every click.
    setCheckable(true);
}

void SpeedButton::setGlyph(const QPixmap& glyph) {
    glyph_ = glyph;
    setIcon(QIcon(glyph));
    setIconSize(glyph.size());
    if (text().isEmpty())
        setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void SpeedButton::setLatched(bool down) {
    if (groupIndex_ <= 0)
        down = false;
    if (!down && latched_ && !allowAllUp_)
        return;
    latched_ = down;
    setChecked(down);
    update();
}

void SpeedButton::nextCheckState() {
    if (groupIndex_ <= 0) {
        setChecked(false);
        return;
    }
    if (!latched_)
        latched_ = true;
    else if (allowAllUp_)
        latched_ = false;
    setChecked(latched_);
}

void SpeedButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    if (latched_) // a latched flat button looks sunken, as a pressed one does
        opt.state |= QStyle::State_Sunken | QStyle::State_On;
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
}
