// A drawing over the whole screen that takes no clicks, no focus, and goes by itself.
#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QTimer>
#include <QWidget>

class QScreen;

class ScreenOverlay final : public QWidget {
    Q_OBJECT
public:
    // Covers `screen`, not yet shown.
    explicit ScreenOverlay(QScreen& screen);

    // Draws `picture` with its top left corner at each of `places` in place of what was
    // drawn before, shows it over every window of the screen at once, and closes and deletes
    // itself `lifetimeMs` from now unless drawn again.
    void draw(const QPixmap& picture, const QList<QPoint>& places, int lifetimeMs);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The screen's size, transparent where nothing is drawn; drawn over in place, as a peer
    // may send pictures faster than they can be shown.
    QImage drawing_;
    QTimer lifetime_;
};
