#include "core/keystate.h"

#include <QChildEvent>
#include <QKeyEvent>

void KeyState::watch(QWidget* window) {
    window_ = window;
    follow(window);
}

void KeyState::follow(QObject* widget) {
    // Key events go to the focused child, so every child carries the filter.
    widget->installEventFilter(this);
    for (QObject* child : widget->children())
        if (child->isWidgetType())
            follow(child);
}

bool KeyState::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && window_ && widget->window() == window_) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (type == QEvent::KeyPress)
                down_.insert(key->key());
            else if (!key->isAutoRepeat())
                down_.remove(key->key());
        }
    } else if (type == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            follow(child);
    } else if (type == QEvent::WindowDeactivate && watched == window_) {
        down_.clear(); // a release seen by another window would otherwise leave a key stuck
    }
    return QObject::eventFilter(watched, event);
}
