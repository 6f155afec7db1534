// The drawing over the screen: where it lies, what it lets through, and that it goes by itself.
#include "core/desktop.h"
#include "core/screenoverlay.h"

#include <QApplication>
#include <QBitmap>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

QPointer<ScreenOverlay> shownOverlay() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* o = qobject_cast<ScreenOverlay*>(w); o && o->isVisible())
            return o;
    return nullptr;
}

// Every overlay that exists, shown or not: each holds an image the screen's size.
int overlaysAlive() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<ScreenOverlay*>(w) != nullptr;
    return n;
}

// A red square with a transparent hole in its middle.
QPixmap ring() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    for (int y = 3; y < 5; ++y)
        for (int x = 3; x < 5; ++x)
            image.setPixelColor(x, y, Qt::transparent);
    return QPixmap::fromImage(image);
}

// Draws a second picture, which lives a minute, as the overlay it watches is hidden.
class DrawWhenHidden : public QObject {
public:
    explicit DrawWhenHidden(QtDesktop& desktop) : desktop_(desktop) {}
    bool drawn = false;
    bool hiddenWhenDrawn = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && !drawn) {
            drawn = true;
            hiddenWhenDrawn = !static_cast<QWidget*>(watched)->isVisible();
            desktop_.drawingLifetimeMs = 60 * 1000;
            desktop_.drawOnScreen(ring(), {{10, 10}});
        }
        return false;
    }

private:
    QtDesktop& desktop_;
};

} // namespace

class TestScreenOverlay : public QObject {
    Q_OBJECT
private slots:
    void coversTheScreenAndPassesEverythingThrough() {
        QtDesktop desktop;
        desktop.drawingLifetimeMs = 200;
        QCOMPARE(desktop.screenSize(), QGuiApplication::primaryScreen()->geometry().size());
        desktop.drawOnScreen(ring(), {{10, 20}, {100, 50}});

        const QPointer<ScreenOverlay> overlay = shownOverlay();
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), QGuiApplication::primaryScreen()->geometry());
        const Qt::WindowFlags flags = overlay->windowFlags();
        for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                    Qt::WindowTransparentForInput, Qt::WindowDoesNotAcceptFocus})
            QVERIFY(flags.testFlag(flag));
        QVERIFY(!overlay->isActiveWindow());

        // The window is only where something is drawn.
        const QRegion shape = overlay->mask();
        for (QPoint drawn : {QPoint(10, 20), QPoint(17, 27), QPoint(100, 50)})
            QVERIFY(shape.contains(drawn));
        for (QPoint clear : {QPoint(0, 0), QPoint(13, 23), QPoint(18, 28), QPoint(60, 40)})
            QVERIFY(!shape.contains(clear));
        const QImage shown = overlay->grab(QRect(0, 0, 120, 60)).toImage();
        QCOMPARE(shown.pixelColor(10, 20), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(107, 57), QColor(Qt::red));

        QTRY_VERIFY(!overlay);
    }

    // A peer may send pictures faster than they go: each new one takes the place of the one
    // shown, and lives its own time from its arrival.
    void aNewDrawingReplacesTheOneShown() {
        QtDesktop desktop;
        desktop.drawingLifetimeMs = 60 * 1000;
        for (int n = 0; n < 50; ++n)
            desktop.drawOnScreen(ring(), {{n, 2 * n}});
        desktop.drawingLifetimeMs = 200;
        desktop.drawOnScreen(ring(), {{100, 50}});

        QCOMPARE(overlaysAlive(), 1);
        const QPointer<ScreenOverlay> overlay = shownOverlay();
        QVERIFY(overlay);
        const QRegion shape = overlay->mask();
        QVERIFY(shape.contains(QPoint(100, 50)));
        for (QPoint earlier : {QPoint(0, 0), QPoint(49, 98)})
            QVERIFY(!shape.contains(earlier));
        const QImage shown = overlay->grab(QRect(0, 0, 120, 120)).toImage();
        QCOMPARE(shown.pixelColor(100, 50), QColor(Qt::red));
        // Gone after the newest drawing's time, not the first one's minute.
        QTRY_VERIFY(!overlay);
    }

    // One that has closed but waits for its deletion must not take the next drawing with it.
    void aDrawingJustAfterTheLastWentIsShown() {
        QtDesktop desktop;
        desktop.drawingLifetimeMs = 100;
        desktop.drawOnScreen(ring(), {{0, 0}});
        const QPointer<ScreenOverlay> first = shownOverlay();
        QVERIFY(first);
        // The next picture comes the moment the first is hidden, before its deletion.
        DrawWhenHidden next(desktop);
        first->installEventFilter(&next);
        QTRY_VERIFY(!first);
        QVERIFY(next.drawn);
        QVERIFY(next.hiddenWhenDrawn);
        const QPointer<ScreenOverlay> shown = shownOverlay();
        QVERIFY(shown);
        QVERIFY(shown->mask().contains(QPoint(10, 10)));
        QCOMPARE(overlaysAlive(), 1);
    }

    void drawingsStillShownGoWithTheDesktop() {
        QPointer<ScreenOverlay> overlay;
        {
            QtDesktop desktop;
            desktop.drawOnScreen(ring(), {{0, 0}});
            overlay = shownOverlay();
            QVERIFY(overlay);
        }
        QVERIFY(!overlay);
    }
};

QTEST_MAIN(TestScreenOverlay)
#include "tst_screenoverlay.moc"
