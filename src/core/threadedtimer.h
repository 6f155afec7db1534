// An interval timer whose handler runs on the GUI thread; the next interval starts when it returns.
#pragma once

#include "core/guard.h"

#include <QObject>
#include <QTimer>
#include <functional>

class ThreadedTimer : public QObject {
    Q_OBJECT
public:
    ThreadedTimer(Guard& guard, int intervalMs, QObject* parent = nullptr);

    void setEnabled(bool on);
    bool isEnabled() const { return enabled_; }
    int interval() const { return interval_; }
    void setInterval(int ms) { interval_ = ms; }

    std::function<void()> onTimer;

private:
    void tick();

    Guard& guard_;
    QTimer timer_;
    int interval_;
    bool enabled_ = false;
    bool inHandler_ = false;
};
