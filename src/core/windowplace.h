// Where a top-level window opens.
#pragma once

#include <QScreen>
#include <QWidget>

// What a desktop's frame adds to a window's client area: the designed sizes are outer sizes.
inline constexpr int FrameWidth = 8;
inline constexpr int FrameHeight = 27;

// Puts the window in the middle of its screen; `outer` is its size with the frame.
inline void centreOnScreen(QWidget& window, QSize outer) {
    if (const QScreen* screen = window.screen()) {
        const QRect g = screen->geometry();
        window.move(g.x() + (g.width() - outer.width()) / 2,
                    g.y() + (g.height() - outer.height()) / 2);
    }
}
