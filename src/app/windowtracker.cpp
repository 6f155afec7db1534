#include "app/windowtracker.h"

#include "core/desktop.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Whether the window system may give `window` the keyboard when it is mapped. Qt reads the
// window's property at each show; the widget's attribute alone reaches only a new window.
void setShowActivates(QWidget* window, bool activates) {
    window->setAttribute(Qt::WA_ShowWithoutActivating, !activates);
    if (QWindow* handle = window->windowHandle())
        handle->setProperty("_q_showWithoutActivating", !activates);
}

} // namespace

WindowTracker::WindowTracker(Desktop& desktop, QObject* parent)
    : QObject(parent), desktop_(desktop) {}

void WindowTracker::watch(QWidget* window) {
    window->installEventFilter(this);
    watched_.append(window);
    if (!last_ || window->isActiveWindow())
        last_ = window;
}

void WindowTracker::bringToFront() {
    QWidget* w = last_;
    if (!w || !w->isVisible() || !w->isEnabled())
        return;
    if (!holdsActiveWindow()) {
        // Keys meant for another program must not land in the editor and go to the peer.
        desktop_.alert(w);
        return;
    }
    w->raise();
    // A box the user answers keeps the keyboard.
    if (watched_.contains(QApplication::activeWindow()))
        w->activateWindow();
}

void WindowTracker::bringUp(QWidget* window) {
    const bool here = holdsActiveWindow();
    if (!window->isVisible()) {
        setShowActivates(window, here);
        window->show();
    }
    if (!here) {
        desktop_.alert(window);
        return;
    }
    window->raise();
    if (watched_.contains(QApplication::activeWindow()))
        window->activateWindow();
}

bool WindowTracker::holdsActiveWindow() const {
    // Boxes are owned by the window that was active when they opened.
    for (QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (watched_.contains(w))
            return true;
    return false;
}

void WindowTracker::present(QWidget* window) {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    setShowActivates(window, true);
    window->show();
    window->raise();
    window->activateWindow();
}

bool WindowTracker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        if (auto* w = qobject_cast<QWidget*>(watched)) {
            last_ = w;
            emit activated(w);
        }
    }
    return false;
}
