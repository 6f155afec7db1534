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

// A red square with a transparent hole in its middle.
QPixmap ring() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    for (int y = 3; y < 5; ++y)
        for (int x = 3; x < 5; ++x)
            image.setPixelColor(x, y, Qt::transparent);
    return QPixmap::fromImage(image);
}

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
