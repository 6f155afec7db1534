// The small controls: the gauge's clamping, the latching speed button, the number field.
#include "core/enterpress.h"
#include "core/gauge.h"
#include "core/keystate.h"
#include "core/numberfield.h"
#include "core/speedbutton.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void gaugeKeepsProgressWithinItsMaximum();
    void latchedButtonCannotBeReleasedWhileAllUpIsOff();
    void buttonWithoutGroupNeverLatches();
    void buttonFaceDoesNotDependOnTheOrderOfSetting();
    void buttonsByKeyboard_data();
    void buttonsByKeyboard();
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

void TestWidgets::buttonsByKeyboard_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");
    for (const char* kind : {"caption", "stick", "picture button"}) {
        QTest::addRow("%s, Space", kind) << QString::fromLatin1(kind) << int(Qt::Key_Space) << 1;
        QTest::addRow("%s, Return", kind) << QString::fromLatin1(kind) << int(Qt::Key_Return) << 1;
        QTest::addRow("%s, keypad Enter", kind)
            << QString::fromLatin1(kind) << int(Qt::Key_Enter) << 1;
        QTest::addRow("%s, a letter", kind) << QString::fromLatin1(kind) << int(Qt::Key_A) << 0;
    }
}

// Tab reaches the button, a key presses it, and a frame shows where the focus is.
void TestWidgets::buttonsByKeyboard() {
    QFETCH(QString, kind);
    QFETCH(int, key);
    QFETCH(int, clicks);
    QWidget window;
    QLineEdit before(&window);
    before.setGeometry(0, 0, 60, 20);
    QPixmap glyph(6, 16);
    glyph.fill(Qt::darkYellow);
    QToolButton* button = nullptr;
    if (kind == u"picture button"_s) {
        // The prank buttons are plain tool buttons with a picture.
        button = new QToolButton(&window);
        button->setIcon(QIcon(glyph));
        button->resize(28, 28);
        pressOnEnter(button);
    } else {
        auto* speed = new SpeedButton(&window);
        speed->setGlyph(glyph);
        if (kind == u"caption"_s)
            speed->setText(u"Соединиться"_s);
        speed->resize(kind == u"caption"_s ? QSize(90, 22) : QSize(10, 22));
        speed->setGroupIndex(kind == u"stick"_s ? 1 : 0);
        button = speed;
    }
    button->move(70, 0);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QImage unfocused = button->grab().toImage();

    before.setFocus();
    QTest::keyClick(&before, Qt::Key_Tab);
    QVERIFY(button->hasFocus());
    QVERIFY(button->grab().toImage() != unfocused);
    QSignalSpy pressed(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key(key));
    QCOMPARE(pressed.size(), clicks);
    // A key held down presses once.
    QTest::keyPress(button, Qt::Key(key));
    QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(button, &repeat);
    QTest::keyRelease(button, Qt::Key(key));
    QCOMPARE(pressed.size(), 2 * clicks);
    if (auto* speed = qobject_cast<SpeedButton*>(button))
        QCOMPARE(speed->isLatched(), kind == u"stick"_s && clicks > 0);

    // A click of the mouse leaves the focus where it was.
    before.setFocus();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(before.hasFocus());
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
