#include "app/windowtracker.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

WindowTracker::WindowTracker(QObject* parent) : QObject(parent) {}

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
    w->raise();
    w->activateWindow();
}

bool WindowTracker::holdsActiveWindow() const {
    // Boxes are owned by the window that was active when they opened.
    for (QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (watched_.contains(w))
            return true;
    return false;
}

bool WindowTracker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        if (auto* w = qobject_cast<QWidget*>(watched))
            last_ = w;
    return false;
}
