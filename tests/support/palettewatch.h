// Calls back every time a widget's palette changes, for as long as the watch lives.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>

class PaletteWatch : public QObject {
public:
    PaletteWatch(QObject* watched, std::function<void()> changed)
        : watched_(watched), changed_(std::move(changed)) {
        watched_->installEventFilter(this);
    }
    ~PaletteWatch() override { watched_->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::PaletteChange)
            changed_();
        return false;
    }

private:
    QObject* watched_;
    std::function<void()> changed_;
};
