// Work put off until a window's first frame: after its first paint, once, at the loop's first
// turn for a window not shown, and never for a window that is gone.
#include "core/firstframe.h"

#include <QtTest>

namespace {

// A window that counts its paints.
class Window : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

class TestFirstFrame : public QObject {
    Q_OBJECT
private slots:
    void runsOnceAfterTheFirstPaint();
    void aWindowNotShownGetsItAtTheFirstTurn();
    void nothingRunsForAWindowThatIsGone();
};

void TestFirstFrame::runsOnceAfterTheFirstPaint() {
    Window w;
    w.resize(200, 100);
    int runs = 0;
    int paintsBefore = -1;
    afterFirstFrame(&w, [&] {
        ++runs;
        paintsBefore = w.paints;
    });
    w.show();
    QTRY_COMPARE(runs, 1);
    QVERIFY2(paintsBefore >= 1, "it ran before the window had painted");
    // Later frames bring nothing more.
    w.repaint();
    QCOMPARE(w.paints, paintsBefore + 1);
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

void TestFirstFrame::aWindowNotShownGetsItAtTheFirstTurn() {
    Window w;
    int runs = 0;
    afterFirstFrame(&w, [&] { ++runs; });
    QCOMPARE(runs, 0); // never inside the call
    QTRY_COMPARE(runs, 1);
    QCOMPARE(w.paints, 0);
    w.show();
    QTRY_VERIFY(w.paints > 0);
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

void TestFirstFrame::nothingRunsForAWindowThatIsGone() {
    int runs = 0;
    {
        Window w;
        afterFirstFrame(&w, [&] { ++runs; });
        w.show();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(runs, 0);
}

QTEST_MAIN(TestFirstFrame)
#include "tst_firstframe.moc"
