#include "core/speedbutton.h"

#include "core/enterpress.h"

#include <QScopeGuard>
#include <QStyleOptionToolButton>
#include <QStylePainter>

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    // Reached by Tab, pressed by Space or Enter; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    pressOnEnter(this);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Checkable only so that QAbstractButton calls nextCheckState() on every click.
    setCheckable(true);
}

void SpeedButton::setGlyph(const QPixmap& glyph) {
    glyph_ = glyph;
    setIcon(QIcon(glyph));
    setIconSize(glyph.size());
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
    // The frame is drawn last, over the glyph, and close to the edge: a stick is too narrow
    // for the style's frame.
    opt.state &= ~QStyle::State_HasFocus;
    const auto focusFrame = qScopeGuard([&] {
        if (!hasFocus())
            return;
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.rect = rect().adjusted(1, 1, -1, -1);
        frame.backgroundColor = palette().color(QPalette::Button);
        p.setOpacity(1.0);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
    });
    if (latched_) // a latched flat button looks sunken, as a pressed one does
        opt.state |= QStyle::State_Sunken | QStyle::State_On;
    // Whether the caption is empty is asked here, not when the glyph is set: a form sets
    // the glyph before the caption.
    if (!text().isEmpty() || glyph_.isNull()) {
        p.drawComplexControl(QStyle::CC_ToolButton, opt);
        return;
    }
    // A glyph-only button (a stick) draws its glyph itself, over the style's face.
    opt.toolButtonStyle = Qt::ToolButtonIconOnly;
    opt.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
    if (latched_) {
        // A checkered face: a latched stick reads as down even while disabled.
        p.fillRect(rect().adjusted(1, 1, -1, -1),
                   QBrush(palette().color(QPalette::Mid), Qt::Dense4Pattern));
    }
    // Disabled, the glyph fades but keeps its colours: a row of disabled sticks must still
    // show which of them are taken, and the style's grey disabled glyphs all look alike.
    if (!isEnabled())
        p.setOpacity(0.5);
    const QSize size = glyph_.deviceIndependentSize().toSize();
    QPoint at((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (latched_)
        at += QPoint(1, 1); // pressed in
    p.drawPixmap(at, glyph_);
}
