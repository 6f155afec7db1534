// Work that a window's first frame does not show, put off until that frame is on the screen.
#pragma once

#include <QWidget>
#include <functional>

// Runs `step` once, from the event loop, just after `window`'s first paint: the frame has gone
// to the screen by then. A window not shown when the loop first turns (a copy run by the tests)
// gets it at that turn; one the system never lets paint, after LatestMs. Nothing runs once the
// window is gone.
void afterFirstFrame(QWidget* window, std::function<void()> step);

namespace firstframe {
constexpr int LatestMs = 1000;
}
