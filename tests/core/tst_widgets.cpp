// The small controls: the gauge's clamping, the latching speed button, the number field.
#include "core/gauge.h"
#include "core/keystate.h"
#include "core/numberfield.h"
#include "core/speedbutton.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void gaugeKeepsProgressWithinItsMaximum();
    void latchedButtonCannotBeReleasedWhileAllUpIsOff();
    void buttonWithoutGroupNeverLatches();
    void buttonFaceDoesNotDependOnTheOrderOfSetting();
    void numberFieldTypedNumberStandsUntilFocusLeaves();
    void keyStateFollowsPressAndRelease();
};

void TestWidgets::gaugeKeepsProgressWithinItsMaximum() {
    Gauge g;
    g.setMaxValue(0);
    g.setProgress(5);
    QCOMPARE(g.progress(), 0); // a maximum of 0 holds nothing
    g.setMaxValue(10);
    g.setProgress(7);
    QCOMPARE(g.progress(), 7);
    g.setMaxValue(3); // lowering the maximum pulls the progress down
    QCOMPARE(g.progress(), 3);
    g.setProgress(-4);
    QCOMPARE(g.progress(), 0);
}

void TestWidgets::latchedButtonCannotBeReleasedWhileAllUpIsOff() {
    SpeedButton b;
    b.setGroupIndex(1);
    QSignalSpy clicks(&b, &SpeedButton::clicked);
    b.click();
    QVERIFY(b.isLatched());
    b.click(); // stays down, but the click is still raised
    QVERIFY(b.isLatched());
    QCOMPARE(clicks.size(), 2);
    b.setLatched(false);
    QVERIFY(b.isLatched());
    b.setAllowAllUp(true);
    b.setLatched(false);
    QVERIFY(!b.isLatched());
    b.setLatched(true);
    b.click(); // with all-up allowed a click releases it
    QVERIFY(!b.isLatched());
}

void TestWidgets::buttonWithoutGroupNeverLatches() {
    SpeedButton b;
    b.click();
    QVERIFY(!b.isLatched());
    QVERIFY(!b.isChecked());
    b.setLatched(true);
    QVERIFY(!b.isLatched());
}

void TestWidgets::buttonFaceDoesNotDependOnTheOrderOfSetting() {
    // A form gives a button its glyph before its caption; it must still show both.
    QPixmap glyph(16, 16);
    glyph.fill(Qt::red);
    SpeedButton glyphFirst, captionFirst;
    glyphFirst.setGlyph(glyph);
    glyphFirst.setText(u"Старт"_s);
    captionFirst.setText(u"Старт"_s);
    captionFirst.setGlyph(glyph);
    for (SpeedButton* b : {&glyphFirst, &captionFirst})
        b->resize(80, 22);
    QCOMPARE(glyphFirst.grab().toImage(), captionFirst.grab().toImage());
}

void TestWidgets::numberFieldTypedNumberStandsUntilFocusLeaves() {
    QWidget window;
    NumberField field(0, 8, 0, &window);
    QLineEdit other(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy changes(&field, &NumberField::changed);
    field.edit()->setFocus();
    field.edit()->setText(u"15"_s);
    QCOMPARE(field.value(), 15); // counts as typed for now
    other.setFocus();
    QTRY_COMPARE(field.value(), 8);
    QCOMPARE(field.text(), u"8"_s);
    field.edit()->setText(u"abc"_s);
    QCOMPARE(field.value(), 0);
    QTest::keyClick(field.edit(), Qt::Key_Up);
    QCOMPARE(field.value(), 1);
    field.setValue(-3);
    QCOMPARE(field.value(), 0);
    QVERIFY(changes.size() >= 4);
}

void TestWidgets::keyStateFollowsPressAndRelease() {
    QWidget window;
    QLineEdit child(&window);
    KeyState keys;
    keys.watch(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyPress(&child, Qt::Key_Left);
    QVERIFY(keys.isDown(Qt::Key_Left));
    QVERIFY(!keys.isDown(Qt::Key_Right));
    QTest::keyRelease(&child, Qt::Key_Left);
    QVERIFY(!keys.isDown(Qt::Key_Left));
    QWidget stranger; // keys of other windows do not count
    stranger.show();
    QTest::keyPress(&stranger, Qt::Key_Right);
    QVERIFY(!keys.isDown(Qt::Key_Right));
    // A control made after the watch began, deep in the window, counts too.
    QWidget panel(&window);
    QLineEdit late(&panel);
    QTest::keyPress(&late, Qt::Key_Right);
    QVERIFY(keys.isDown(Qt::Key_Right));
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
