// The latching the sticks game relies on: a stick stays down, and stays down.
#include "core/speedbutton.h"

#include <QSignalSpy>
#include <QTest>

// Drives SpeedButton by code and by mouse, reading the outcome from isLatched(), isChecked() and a
// spy on clicked. The group index decides whether a button can latch at all, and allowAllUp
// whether a latched one can come up again. Each test builds its own button, so no state passes
// between them.
class TestSpeedButton : public QObject {
    Q_OBJECT
private slots:
    void clickLatchesAndSecondClickStillClicks();
    void codeCannotReleaseUnlessAllowAllUp();
    void clickReleasesWhenAllowAllUp();
    void ungroupedButtonNeverLatches();
    void mouseClickLatches();
};

void TestSpeedButton::clickLatchesAndSecondClickStillClicks() {
    SpeedButton b;
    b.setGroupIndex(1);
    QSignalSpy clicks(&b, &SpeedButton::clicked);
    b.click();
    QVERIFY(b.isLatched());
    b.click();
    QVERIFY(b.isLatched());
    QCOMPARE(clicks.count(), 2);
}

void TestSpeedButton::codeCannotReleaseUnlessAllowAllUp() {
    SpeedButton b;
    b.setGroupIndex(3);
    b.setLatched(true);
    b.setLatched(false);
    QVERIFY(b.isLatched());
    // The call that had no effect above must now release the button, so only the flag makes the
    // difference, and isChecked() has to follow the latch.
    b.setAllowAllUp(true);
    b.setLatched(false);
    QVERIFY(!b.isLatched());
    QVERIFY(!b.isChecked());
}

void TestSpeedButton::clickReleasesWhenAllowAllUp() {
    SpeedButton b;
    b.setGroupIndex(2);
    b.setAllowAllUp(true);
    b.click();
    QVERIFY(b.isLatched());
    b.click();
    QVERIFY(!b.isLatched());
}

void TestSpeedButton::ungroupedButtonNeverLatches() {
    SpeedButton b;
    QSignalSpy clicks(&b, &SpeedButton::clicked);
    b.click();
    // Without a group this has no effect and raises no clicked, so the count of 1 below comes from
    // click() alone.
    b.setLatched(true);
    QVERIFY(!b.isLatched());
    QVERIFY(!b.isChecked());
    QCOMPARE(clicks.count(), 1);
}

void TestSpeedButton::mouseClickLatches() {
    SpeedButton b;
    b.setGroupIndex(1);
    b.setGeometry(0, 0, 9, 28);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QSignalSpy clicks(&b, &SpeedButton::clicked);
    QTest::mouseClick(&b, Qt::LeftButton);
    QTest::mouseClick(&b, Qt::LeftButton);
    QVERIFY(b.isLatched());
    QCOMPARE(clicks.count(), 2);
}

QTEST_MAIN(TestSpeedButton)
#include "tst_speedbutton.moc"
