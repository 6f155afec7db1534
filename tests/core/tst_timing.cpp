// Waiting with the message loop turning, and the timer that never overlaps its own handler.
#include "core/pause.h"
#include "core/threadedtimer.h"
#include "support/scripteddialogs.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class TestTiming : public QObject {
    Q_OBJECT
private slots:
    void pauseKeepsTheLoopTurning();
    void nestedPauseThatOutlastsEndsBoth();
    void timerNeverOverlapsItsHandler();
    void timerHandlerErrorGoesToTheBoxAndTicksGoOn();
    void timerSwitchedOffInsideItsHandlerStops();
};

void TestTiming::pauseKeepsTheLoopTurning() {
    bool ran = false;
    QTimer::singleShot(10, [&] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    PauseWithMessages(100);
    QVERIFY(ran);
    QVERIFY(clock.elapsed() >= 100);
}

void TestTiming::nestedPauseThatOutlastsEndsBoth() {
    // An outer wait of 100 ms with a 300 ms wait nested inside it returns when the inner
    // one does, as nested highlights of received text rely on.
    QStringList order;
    QTimer::singleShot(20, [&] {
        order << u"inner begins"_s;
        PauseWithMessages(300);
        order << u"inner ends"_s;
    });
    QElapsedTimer clock;
    clock.start();
    PauseWithMessages(100);
    order << u"outer ends"_s;
    QCOMPARE(order, (QStringList{u"inner begins"_s, u"inner ends"_s, u"outer ends"_s}));
    QVERIFY(clock.elapsed() >= 300);
}

void TestTiming::timerNeverOverlapsItsHandler() {
    ScriptedDialogs d;
    Guard g(d);
    ThreadedTimer t(g, 5);
    int depth = 0, maxDepth = 0, ticks = 0;
    t.onTimer = [&] {
        ++depth;
        maxDepth = qMax(maxDepth, depth);
        ++ticks;
        PauseWithMessages(30); // longer than the interval
        --depth;
    };
    t.setEnabled(true);
    QTRY_VERIFY(ticks >= 3);
    t.setEnabled(false);
    QCOMPARE(maxDepth, 1);
}

void TestTiming::timerHandlerErrorGoesToTheBoxAndTicksGoOn() {
    ScriptedDialogs d;
    Guard g(d);
    ThreadedTimer t(g, 5);
    int ticks = 0;
    t.onTimer = [&] {
        ++ticks;
        throw Error(u"сбой"_s);
    };
    t.setEnabled(true);
    QTRY_VERIFY(ticks >= 2);
    t.setEnabled(false);
    QCOMPARE(d.errors().first(), u"сбой."_s);
}

void TestTiming::timerSwitchedOffInsideItsHandlerStops() {
    ScriptedDialogs d;
    Guard g(d);
    ThreadedTimer t(g, 5);
    int ticks = 0;
    t.onTimer = [&] {
        ++ticks;
        t.setEnabled(false);
    };
    t.setEnabled(true);
    QTRY_VERIFY(ticks > 0);
    // That no tick follows can only be shown by waiting: a plain timer of the same interval,
    // started now, ticks eight times, where a timer still running would have ticked again.
    int witnessed = 0;
    QTimer witness;
    witness.setTimerType(Qt::PreciseTimer);
    connect(&witness, &QTimer::timeout, this, [&] { ++witnessed; });
    witness.start(t.interval());
    QTRY_VERIFY(witnessed >= 8);
    QCOMPARE(ticks, 1);
    QVERIFY(!t.isEnabled());
}

QTEST_MAIN(TestTiming)
#include "tst_timing.moc"
