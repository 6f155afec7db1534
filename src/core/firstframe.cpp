/*
 * Runs a step once: after the window's first paint, on the first turn of the event loop if the
 * window is not visible by then, or after LatestMs at the latest.
 */
#include "core/firstframe.h"

#include <QEvent>
#include <QTimer>

namespace {

class FirstFrameWatch final : public QObject {
public:
    FirstFrameWatch(QWidget* window, std::function<void()> step)
        : QObject(window), window_(window), step_(std::move(step)) {
        window_->installEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            if (!window_->isVisible())
                run();
        });
        QTimer::singleShot(firstframe::LatestMs, this, &FirstFrameWatch::run);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Posted from the paint: it runs once the painted frame has been handed over.
        if (watched == window_ && event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, &FirstFrameWatch::run);
        return false;
    }

private:
    void run() {
        // Several timers may end here; an empty step_ means an earlier one has done the work.
        if (!step_)
            return;
        window_->removeEventFilter(this);
        // Emptied before the call, so a step that runs its own event loop cannot start twice. The
        // local copy outlives this object should the step delete the window, its parent.
        const std::function<void()> step = std::exchange(step_, nullptr);
        deleteLater();
        step();
    }

    QWidget* window_;
    std::function<void()> step_;
};

} // namespace

void afterFirstFrame(QWidget* window, std::function<void()> step) {
    new FirstFrameWatch(window, std::move(step));
}
