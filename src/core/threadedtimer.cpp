/*
 * Calls onTimer through the guard after each interval. The timer is single-shot and tick()
 * restarts it after the handler, so a slow handler delays the next call instead of overlapping it.
 */
#include "core/threadedtimer.h"

ThreadedTimer::ThreadedTimer(Guard& guard, int intervalMs, QObject* parent)
    : QObject(parent), guard_(guard), interval_(intervalMs) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ThreadedTimer::tick);
}

void ThreadedTimer::setEnabled(bool on) {
    if (on == enabled_)
        return;
    enabled_ = on;
    if (!on)
        timer_.stop();
    else if (!inHandler_) // a handler that re-enables its timer restarts it on return
        timer_.start(interval_);
}

void ThreadedTimer::tick() {
    if (!enabled_)
        return;
    inHandler_ = true;
    guard_([this] {
        if (onTimer)
            onTimer();
    });
    inHandler_ = false;
    // A handler that disabled the timer is not called again.
    if (enabled_)
        timer_.start(interval_);
}
