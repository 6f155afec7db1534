#include "app/hinthook.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QToolTip>
#include <QWidget>

namespace {

// The label the tool tip shows its text in; it has no public accessor.
QLabel* shownTip() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (w->inherits("QTipLabel") && w->isVisible())
            return qobject_cast<QLabel*>(w);
    return nullptr;
}

// Keeps the tip clear of the pointer when it goes above it.
constexpr int AbovePointer = 24;
constexpr int RightOfPointer = 2;

// Where a tip of `size` goes for the pointer at `pointer`, given where the tool tip put it
// while it was one long line: below-right of the pointer as it was (or above it when it had
// to go there), and on the screen.
QPoint placeTip(QPoint pointer, QPoint placed, QSize size, const QRect& screen) {
    QPoint p(pointer.x() + RightOfPointer, placed.y());
    if (p.x() + size.width() > screen.right() + 1)
        p.setX(screen.right() + 1 - size.width());
    if (p.x() < screen.left())
        p.setX(screen.left());
    if (placed.y() < pointer.y() || p.y() + size.height() > screen.bottom() + 1)
        p.setY(pointer.y() - AbovePointer - size.height());
    if (p.y() < screen.top())
        p.setY(screen.top());
    return p;
}

// The tool tip lays a text out on one line, or wraps it at a width of its own choosing when
// the screen is too narrow for that line. A text wider than MaxWidth wraps at MaxWidth here,
// and is left as it is.
void fit(QLabel* tip, QPoint pointer) {
    constexpr int MaxWidth = HintHook::MaxWidth;
    if (tip->fontMetrics().boundingRect(QRect(), 0, tip->text()).width() <= MaxWidth)
        return;
    tip->setWordWrap(true);
    const int chrome = tip->width() - tip->contentsRect().width() + 2 * tip->margin();
    const int width = MaxWidth + chrome;
    const QSize size(width, tip->heightForWidth(width));
    const QScreen* screen = tip->screen();
    const QRect area = screen ? screen->geometry() : QRect(tip->pos(), size);
    tip->setGeometry(QRect(placeTip(pointer, tip->pos(), size, area), size));
}

} // namespace

bool HintHook::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->toolTip().isEmpty())
        return QObject::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), widget->toolTip(), widget, {}, widget->toolTipDuration());
    if (QLabel* tip = shownTip())
        fit(tip, help->globalPos());
    return true;
}
