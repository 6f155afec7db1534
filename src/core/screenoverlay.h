// A drawing over the whole screen that takes no clicks, no focus, and goes by itself.
#pragma once

#include <QImage>
#include <QWidget>

class QScreen;

class ScreenOverlay final : public QWidget {
    Q_OBJECT
public:
    // Shows `drawing` (the screen's size, transparent where nothing is drawn) over every
    // window of `screen` at once, and closes and deletes itself after `lifetimeMs`.
    ScreenOverlay(QScreen& screen, const QImage& drawing, int lifetimeMs);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage drawing_;
};
