// The prank pictures: their order, names, kinds and sizes, and their index error.
#include "assets/assetsinit.h"
#include "core/error.h"
#include "pranks/picturelist.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

using Kind = PictureList::Kind;
// Checks the picture list against a fixed table of eleven entries, then checks that no two
// pictures are equal and that an index outside 0 to 10 throws an Error. initTestCase sets up the
// assets once before the other tests run. The functions ending in _data fill rows, and QTest runs
// the function of the same base name once per row, fetching columns by their names. Each run
// builds its own list, so rows share no list object.
Q_DECLARE_METATYPE(PictureList::Kind)

namespace {

// Orders sizes by area, so 16x16 (256) comes before 32x32 (1024) whatever order the icon reports
// them in. Only the icon's side is sorted, so the table must list its sizes in ascending area.
QList<QSize> sorted(QList<QSize> sizes) {
    std::sort(sizes.begin(), sizes.end(),
              [](QSize a, QSize b) { return a.width() * a.height() < b.width() * b.height(); });
    return sizes;
}

// Stops at the first pixel with alpha 0; partly transparent pixels don't count, and an empty image
// gives false.
bool hasTransparentPixel(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 0)
                return true;
    return false;
}

} // namespace

class TestPictureList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { initAssets(); }

    void items_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QList<QSize>>("sizes"); // every image, the natural size last

        const QSize big(32, 32), small(16, 16);
        QTest::newRow("p1") << 0 << u"p1"_s << Kind::Icon << QList{big};
        QTest::newRow("p2") << 1 << u"p2"_s << Kind::Icon << QList{small};
        QTest::newRow("p3") << 2 << u"p3"_s << Kind::Icon << QList{big};
        // Two images in one icon: the last, 32x32, is the size the picture itself must have.
        QTest::newRow("p4") << 3 << u"p4"_s << Kind::Icon << QList{small, big};
        QTest::newRow("p5") << 4 << u"p5"_s << Kind::Icon << QList{big};
        QTest::newRow("p6") << 5 << u"p6"_s << Kind::Icon << QList{big};
        QTest::newRow("p7") << 6 << u"p7"_s << Kind::Icon << QList{big};
        QTest::newRow("p8") << 7 << u"p8"_s << Kind::Icon << QList{big};
        QTest::newRow("p9") << 8 << u"p9"_s << Kind::Icon << QList{big};
        QTest::newRow("p0") << 9 << u"p0"_s << Kind::Bitmap << QList{small};
        // The name doesn't follow from the index: p0 sits at 9 and p11 at 10.
        QTest::newRow("p11") << 10 << u"p11"_s << Kind::Bitmap << QList{QSize(6, 25)};
    }

    void items() {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(Kind, kind);
        QFETCH(QList<QSize>, sizes);

        const PictureList glst;
        QCOMPARE(glst.count(), 11);
        const PictureList::Item& item = glst.item(index);
        QCOMPARE(item.name, name);
        QCOMPARE(item.kind, kind);
        QCOMPARE(item.picture.size(), sizes.last());
        const QImage image = item.picture.toImage();
        if (kind == Kind::Icon) {
            // Drawn through its mask, usable as a cursor.
            QCOMPARE(sorted(item.icon.availableSizes()), sizes);
            QVERIFY(hasTransparentPixel(image));
            QCOMPARE(item.icon.pixmap(item.picture.size()).toImage(), image);
        } else {
            // Drawn opaque, and no icon form.
            QVERIFY(item.icon.isNull());
            QVERIFY(!image.hasAlphaChannel());
        }
    }

    // Each index shows a picture of its own: a mix-up of files would show one twice.
    void picturesDiffer() {
        const PictureList glst;
        // Starting j after i compares each pair once, 55 pairs for 11 pictures.
        for (int i = 0; i < glst.count(); ++i)
            for (int j = i + 1; j < glst.count(); ++j)
                QVERIFY2(glst.item(i).picture.toImage() != glst.item(j).picture.toImage(),
                         qPrintable(u"%1 and %2"_s.arg(glst.item(i).name, glst.item(j).name)));
    }

    void outsideTheList_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("-1") << -1;
        // The first index past the end, since the last valid one is 10.
        QTest::newRow("11") << 11;
        QTest::newRow("12") << 12;
    }

    void outsideTheList() {
        QFETCH(int, index);
        const PictureList glst;
        try {
            glst.item(index);
            // Reached only if item() accepts the index; without this line a missing error would
            // pass unnoticed.
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.message(),
                     u"Индекс списка картинок вне допустимого диапазона (%1)"_s.arg(index));
        }
    }
};

QTEST_MAIN(TestPictureList)
#include "tst_picturelist.moc"
