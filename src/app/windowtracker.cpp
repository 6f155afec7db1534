#include "app/windowtracker.h"

#include <QEvent>
#include <QWidget>

WindowTracker::WindowTracker(QObject* parent) : QObject(parent) {}

void WindowTracker::watch(QWidget* window) {
    window->installEventFilter(this);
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

bool WindowTracker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        if (auto* w = qobject_cast<QWidget*>(watched))
            last_ = w;
    return false;
}
