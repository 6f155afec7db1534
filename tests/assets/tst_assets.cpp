// Checks that every picture of the program loads from the resources at its own pixel size.
#include "assets/assetsinit.h"
#include "assets/prerendered.h"

#include <QColor>
#include <QDirIterator>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Asset {
    QString path;
    QSize size;
    bool opaque = false;
};

// The pictures the windows ask for by path, with the pixel size their buttons, menus and the
// picture list are laid out for.
const QList<Asset>& allAssets() {
    static const QList<Asset> assets = {
        {u":/icon/tolchat.svg"_s, {32, 32}},
        {u":/glyphs/connect.svg"_s, {16, 16}},
        {u":/glyphs/disconnect.svg"_s, {16, 16}},
        {u":/glyphs/files.svg"_s, {16, 16}},
        {u":/glyphs/stick.svg"_s, {6, 25}},
        {u":/glyphs/stick-taken.svg"_s, {6, 25}},
        {u":/glyphs/tennis.svg"_s, {16, 16}},
        {u":/menu/0.svg"_s, {16, 16}},
        {u":/menu/1.svg"_s, {16, 16}},
        {u":/menu/2.svg"_s, {16, 16}},
        {u":/menu/3.svg"_s, {16, 16}},
        {u":/menu/4.svg"_s, {16, 16}},
        {u":/menu/5.svg"_s, {16, 16}},
        {u":/menu/6.svg"_s, {16, 16}},
        {u":/menu/7.svg"_s, {16, 16}},
        {u":/menu/8.svg"_s, {16, 16}},
        {u":/menu/9.svg"_s, {16, 16}},
        {u":/jpan/j1.svg"_s, {24, 23}},
        {u":/jpan/j2.svg"_s, {11, 19}},
        {u":/jpan/j3.svg"_s, {15, 22}},
        {u":/pictures/p0.svg"_s, {16, 16}, true},
        {u":/pictures/p1.svg"_s, {32, 32}},
        {u":/pictures/p2.svg"_s, {16, 16}},
        {u":/pictures/p3.svg"_s, {32, 32}},
        {u":/pictures/p4.svg"_s, {32, 32}},
        {u":/pictures/p4-16.svg"_s, {16, 16}},
        {u":/pictures/p5.svg"_s, {32, 32}},
        {u":/pictures/p6.svg"_s, {32, 32}},
        {u":/pictures/p7.svg"_s, {32, 32}},
        {u":/pictures/p8.svg"_s, {32, 32}},
        {u":/pictures/p9.svg"_s, {32, 32}},
        {u":/pictures/p11.svg"_s, {6, 25}, true},
    };
    return assets;
}

// Draws the picture at its own size on a transparent image, as a button or cursor gets it.
QImage render(const QString& path) {
    QSvgRenderer renderer(path);
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

int countAlpha(const QImage& image, bool (*test)(int alpha)) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(qAlpha(image.pixel(x, y))) ? 1 : 0;
    return n;
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect inkBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

class TestAssets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initAssets(); }

    void resourcesHoldExactlyTheListedPictures() {
        QSet<QString> found;
        QDirIterator it(u":/"_s, {u"*.svg"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.insert(it.next());
        QSet<QString> expected;
        for (const Asset& asset : allAssets())
            expected.insert(asset.path);
        QCOMPARE(found - expected, QSet<QString>());
        QCOMPARE(expected - found, QSet<QString>());
    }

    void drawsAtItsPixelSize_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("opaque");
        for (const Asset& asset : allAssets())
            QTest::newRow(qPrintable(asset.path)) << asset.path << asset.size << asset.opaque;
    }

    void drawsAtItsPixelSize() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(bool, opaque);

        QSvgRenderer renderer(path);
        QVERIFY2(renderer.isValid(), qPrintable(path));
        QCOMPARE(renderer.defaultSize(), size);
        QCOMPARE(renderer.viewBox(), QRect(QPoint(0, 0), size));

        // Buttons and menus load their pictures as images, through Qt's SVG image plugin.
        QCOMPARE(QImage(path).size(), size);

        const QImage image = render(path);
        QCOMPARE(image.size(), size);
        QVERIFY(countAlpha(image, [](int alpha) { return alpha > 0; }) > 0);
        if (opaque) {
            // The two bitmaps of the picture list are drawn opaque, edge to edge.
            QCOMPARE(countAlpha(image, [](int alpha) { return alpha < 255; }), 0);
        } else {
            // Icons and glyphs are drawn through their mask, so the background must show.
            QVERIFY(countAlpha(image, [](int alpha) { return alpha == 0; }) > 0);
        }
    }

    void bitmapsHaveTheirBackground_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QColor>("background");
        QTest::newRow("house") << u":/pictures/p0.svg"_s << QColor(255, 255, 255);
        QTest::newRow("stick") << u":/pictures/p11.svg"_s << QColor(0, 255, 0);
    }

    void bitmapsHaveTheirBackground() {
        QFETCH(QString, path);
        QFETCH(QColor, background);
        const QImage image = render(path);
        // The top corners lie outside the motif in both bitmaps.
        QCOMPARE(image.pixelColor(0, 0), background);
        QCOMPARE(image.pixelColor(image.width() - 1, 0), background);
    }

    void takenStickIsTheStickInGrey() {
        const QImage stick = render(u":/glyphs/stick.svg"_s);
        const QImage taken = render(u":/glyphs/stick-taken.svg"_s);

        // A stick glyph spans its whole picture, so every stick button shows the same length.
        QCOMPARE(inkBounds(stick), stick.rect());
        QCOMPARE(stick.convertToFormat(QImage::Format_Alpha8),
                 taken.convertToFormat(QImage::Format_Alpha8));

        bool stickHasColour = false;
        for (int y = 0; y < taken.height(); ++y) {
            for (int x = 0; x < taken.width(); ++x) {
                const QRgb s = stick.pixel(x, y);
                if (qAlpha(s) == 255 &&
                    (qAbs(qRed(s) - qGreen(s)) > 16 || qAbs(qGreen(s) - qBlue(s)) > 16))
                    stickHasColour = true;
                const QRgb t = taken.pixel(x, y);
                if (qAlpha(t) < 255)
                    continue;
                QVERIFY2(qAbs(qRed(t) - qGreen(t)) <= 3 && qAbs(qGreen(t) - qBlue(t)) <= 3 &&
                             qAbs(qRed(t) - qBlue(t)) <= 3,
                         qPrintable(u"pixel %1,%2 is not grey"_s.arg(x).arg(y)));
            }
        }
        // Otherwise a taken stick could not be told from one still on the table.
        QVERIFY(stickHasColour);
    }

    // The windows show the prerendered pictures in place of the SVGs, so they must be the
    // very pixels each SVG gives the way the windows used to draw it.
    void prerenderedPicturesAreTheirSvgs_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("asIcon"); // else loaded as an image
        for (const char* glyph :
             {"connect", "disconnect", "files", "stick", "stick-taken", "tennis"})
            QTest::newRow(glyph) << u":/glyphs/%1.svg"_s.arg(QLatin1StringView(glyph)) << false;
        for (int j = 1; j <= 3; ++j)
            QTest::addRow("j%d", j) << u":/jpan/j%1.svg"_s.arg(j) << true;
    }

    void prerenderedPicturesAreTheirSvgs() {
        QFETCH(QString, path);
        QFETCH(bool, asIcon);
        const QImage drawn = prerendered::picture(path).toImage();
        QVERIFY(!drawn.isNull());
        // The prank buttons show their icons at the pictures' own sizes.
        const QSize size = QImage(path).size();
        const QImage svg = asIcon ? QIcon(path).pixmap(size).toImage() : QImage(path);
        QCOMPARE(drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 svg.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        if (asIcon) {
            // A button greys its icon out when disabled.
            QCOMPARE(QIcon(prerendered::picture(path)).pixmap(size, QIcon::Disabled).toImage(),
                     QIcon(path).pixmap(size, QIcon::Disabled).toImage());
        }
    }

    void programIconIsItsSvgAtEverySize_data() {
        QTest::addColumn<int>("size");
        for (int size : {16, 32, 64, 128})
            QTest::addRow("%d", size) << size;
    }

    void programIconIsItsSvgAtEverySize() {
        QFETCH(int, size);
        const QIcon icon = prerendered::programIcon();
        // The sizes a window hands the desktop: these four, as for the SVG icon.
        QCOMPARE(icon.availableSizes(), QList<QSize>({{16, 16}, {32, 32}, {64, 64}, {128, 128}}));
        QCOMPARE(
            icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            QIcon(u":/icon/tolchat.svg"_s)
                .pixmap(size, size)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
};

QTEST_MAIN(TestAssets)
#include "tst_assets.moc"
