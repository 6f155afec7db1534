// One side of the sticks game on real widgets, with the control link and the boxes recorded.
#include "core/guard.h"
#include "core/speedbutton.h"
#include "games/sticksgame.h"
#include "support/scripteddialogs.h"

#include <QLabel>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

using Mark = SticksGame::Mark;

// The sticks' row of the main window and one game driving it.
struct Table {
    // Members are destroyed in reverse order: the game goes first, while the view, guard and
    // dialogs it was given still exist, and the panel goes last, taking its child widgets with it.
    // Keep the game at the end and the panel at the top.
    QWidget panel;
    SticksView view;
    ScriptedDialogs dialogs;
    // Initialised from dialogs, which therefore has to be declared above it.
    Guard guard{dialogs};
    QStringList sent;
    int ballResets = 0;
    std::unique_ptr<SticksGame> game;

    Table() {
        view.Startbtn = new SpeedButton(&panel);
        view.Startbtn->setGeometry(0, 96, 53, 28);
        view.OKBtn = new SpeedButton(&panel);
        view.OKBtn->setGeometry(224, 96, 31, 28);
        for (int n = 0; n < sticks::StickCount; ++n) {
            auto* b = new SpeedButton(&panel);
            // Each stick has a group number of its own, 1 to 21; the tests count on several sticks
            // being latched together.
            b->setGroupIndex(n + 1);
            // The step is 8 and the width 9, so neighbours share one column of pixels: b1 covers
            // 54 to 62 and b2 begins at 62. The last stick ends at 222, just before OKBtn at 224.
            b->setGeometry(54 + 8 * n, 96, 9, 28);
            b->setEnabled(false);
            view.StickButtons[n] = b;
        }
        // Made last, so it starts in front of the sticks.
        view.Label3 = new QLabel(u"Можно брать 1, 2 или 3 палочки."_s, &panel);
        // Two separate pixmaps, because shows() tells the pictures apart by cache key and not by
        // their pixels.
        view.stickPicture = QPixmap(6, 25);
        view.stickPicture.fill(QColor(0x8b, 0x5a, 0x2b));
        view.takenPicture = QPixmap(6, 25);
        view.takenPicture.fill(Qt::gray);
        view.Startbtn->setEnabled(false);
        view.OKBtn->setEnabled(false);

        // What the game sends lands in the list in order, and the ball's resets are only counted,
        // so a test can check both without a link or a tennis court.
        game = std::make_unique<SticksGame>(
            view, guard, dialogs, [this](const QString& text) { sent << text; },
            [this] { ++ballResets; });
        // Counts as the first ball reset: a new Table already stands at ballResets 1.
        game->reset();                   // the window's creation
        // Has to be done by hand, as reset() leaves Startbtn the way it finds it.
        view.Startbtn->setEnabled(true); // the chat link came up: ready
    }

    // Tests name sticks from 1 as the buttons do, while StickButtons and the game's Tag() count
    // from 0.
    SpeedButton* stick(int n) const { return view.StickButtons[n - 1]; } // b1 .. b21

    void click(int n) { stick(n)->click(); }
    void start() { view.Startbtn->click(); }
    void ok() { view.OKBtn->click(); }
    // As the control link's dispatch hands a board over: under the guard of the read.
    void receive(const QString& message) {
        // A refused board throws; the guard turns that into an entry in dialogs.errors() instead
        // of letting it escape into the test.
        guard([&] { game->ReceiveBoard(message); });
    }

    // "1" for each pressed stick, b1 first.
    QString pressed() const {
        // The same 21 digits as a board message without its "@S", hence the comparisons with
        // boardWith(...).mid(2).
        QString s;
        for (SpeedButton* b : view.StickButtons)
            s += b->isLatched() ? u'1' : u'0';
        return s;
    }
    // Asks whether the whole row agrees. A mixed row gives false for both true and false, so
    // neither moving() nor waiting() accepts a half-switched one.
    bool allSticksEnabled(bool on) const {
        for (SpeedButton* b : view.StickButtons)
            if (b->isEnabled() != on)
                return false;
        return true;
    }
    // Equal keys mean the button holds this very pixmap or a shared copy of it; a look-alike
    // painted anew would not pass.
    bool shows(int n, const QPixmap& picture) const {
        return stick(n)->glyph().cacheKey() == picture.cacheKey();
    }
    // Startbtn is off in this state and in waiting(), as a game is under way in both. A new Table
    // is in neither, because its Startbtn is enabled.
    bool moving() const {
        return allSticksEnabled(true) && view.OKBtn->isEnabled() && !view.Startbtn->isEnabled();
    }
    bool waiting() const {
        return allSticksEnabled(false) && !view.OKBtn->isEnabled() && !view.Startbtn->isEnabled();
    }
};

// A board of 21 digits from the sticks that are pressed, b1 first.
QString boardWith(std::initializer_list<int> pressedSticks) {
    // Stick numbers run from 1 to 21 in any order: {21, 1, 11} gives the same text as {1, 11, 21}.
    QString digits(sticks::StickCount, u'0');
    for (int n : pressedSticks)
        digits[n - 1] = u'1';
    return u"@S"_s + digits;
}

// For a count of 20 this is twenty 1s and a single 0, the board that leaves only b21.
QString firstPressed(int count) {
    return u"@S"_s + QString(count, u'1') + QString(sticks::StickCount - count, u'0');
}

// Every stick released, unmarked, disabled, with the stick picture; no turn under way.
void verifyCleared(const Table& t) {
    // A failed check returns from this helper only, so the calling test goes on with the failure
    // recorded. Startbtn is left to the callers, since a reset does not settle its state.
    for (int n = 1; n <= sticks::StickCount; ++n) {
        QVERIFY2(!t.stick(n)->isLatched(), qPrintable(u"b%1 pressed"_s.arg(n)));
        QVERIFY2(!t.stick(n)->isEnabled(), qPrintable(u"b%1 enabled"_s.arg(n)));
        QVERIFY2(t.shows(n, t.view.stickPicture), qPrintable(u"b%1 picture"_s.arg(n)));
        QCOMPARE(t.game->Tag(n - 1), Mark::None);
    }
    QCOMPARE(t.game->TakenCount(), 0);
    QVERIFY(!t.view.OKBtn->isEnabled());
}

} // namespace

// Each test builds a fresh Table, plays by clicking real buttons or handing over messages, and
// then looks at the buttons, the sent texts and the recorded boxes. ScriptedDialogs::onShow lets a
// test look at the board, or act on it, while a box is up.
class TestSticksGame : public QObject {
    Q_OBJECT
private slots:
    void resetAfterPlay();
    void resetLeavesStartbtn();
    void start();
    void takes_data();
    void takes();
    void okButton_data();
    void okButton();
    void boardReceived();
    void boardZeroKeepsStickPressed();
    void peersStickCountsForNothing();
    void badBoardChangesNothing_data();
    void badBoardChangesNothing();
    void lastStickLoses_data();
    void lastStickLoses();
    void victoryReceived();
    void isStartedReceived();
    void isStartedWhileResultBoxOpen_data();
    void isStartedWhileResultBoxOpen();
};

void TestSticksGame::resetAfterPlay() {
    Table t;
    // The one reset of the Table's constructor, so that the 2 below is this test's own.
    QCOMPARE(t.ballResets, 1);
    t.start();
    t.click(3);
    t.receive(boardWith({1, 2, 3, 4})); // a board in the middle of a turn
    // By now both sides have marked sticks, so the reset has own and peer's marks to clear.
    t.click(9);
    t.game->reset();
    verifyCleared(t);
    QCOMPARE(t.ballResets, 2);
    // Qt keeps a widget's children in stacking order, the rearmost first. Label3 was made last and
    // began in front, so it can precede the sticks here only if the reset restacked them.
    const QObjectList order = t.panel.children();
    for (SpeedButton* b : t.view.StickButtons)
        QVERIFY(order.indexOf(t.view.Label3) < order.indexOf(b));
}

void TestSticksGame::resetLeavesStartbtn() {
    Table t;
    t.game->reset();
    QVERIFY(t.view.Startbtn->isEnabled());
    // The second half starts from a disabled button: a reset that always enabled it would pass the
    // first half alone.
    t.view.Startbtn->setEnabled(false);
    t.game->reset();
    QVERIFY(!t.view.Startbtn->isEnabled());
}

void TestSticksGame::start() {
    Table t;
    t.start();
    QCOMPARE(t.sent, QStringList{u"@IsStarted"_s});
    QVERIFY(t.moving());
    QCOMPARE(t.pressed(), QString(21, u'0'));
}

void TestSticksGame::takes_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("sent"); // after "@IsStarted"
    QTest::addColumn<int>("takenCount");
    QTest::addColumn<bool>("stillMoving");
    QTest::newRow("one take") << QList<int>{1} << QStringList() << 1 << true;
    QTest::newRow("two takes") << QList<int>{1, 2} << QStringList() << 2 << true;
    // TakenCount is back at 0 because the turn has ended and its board has gone out, though the
    // three sticks stay marked.
    QTest::newRow("third take ends the turn")
        << QList<int>{1, 2, 3} << QStringList{boardWith({1, 2, 3})} << 0 << false;
    QTest::newRow("second click on own stick") << QList<int>{5, 5} << QStringList() << 1 << true;
    // The count goes 1, 1, 2, 2, 3: a repeated click on b5 neither adds a take nor releases the
    // stick, and only b7 ends the turn.
    QTest::newRow("own stick again between takes")
        << QList<int>{5, 5, 6, 5, 7} << QStringList{boardWith({5, 6, 7})} << 0 << false;
    QTest::newRow("anywhere in the row")
        << QList<int>{21, 1, 11} << QStringList{boardWith({1, 11, 21})} << 0 << false;
}

void TestSticksGame::takes() {
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, sent);
    QFETCH(int, takenCount);
    QFETCH(bool, stillMoving);
    Table t;
    t.start();
    for (int n : clicks)
        t.click(n);
    // Skips the "@IsStarted" that the start sent.
    QCOMPARE(t.sent.mid(1), sent);
    QCOMPARE(t.game->TakenCount(), takenCount);
    QCOMPARE(t.moving(), stillMoving);
    QCOMPARE(t.waiting(), !stillMoving);
    // A take keeps its stick pressed, marked and grey, during the turn and after it.
    for (int n : clicks) {
        QVERIFY(t.stick(n)->isLatched());
        QVERIFY(t.shows(n, t.view.takenPicture));
        QCOMPARE(t.game->Tag(n - 1), Mark::Mine);
    }
}

void TestSticksGame::okButton_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("sent");
    // With nothing taken OK must not pass the turn, or a player could avoid ever taking a stick.
    QTest::newRow("no take: the turn stays") << QList<int>() << QStringList();
    QTest::newRow("own stick twice, then OK") << QList<int>{4, 4} << QStringList{boardWith({4})};
    QTest::newRow("two takes, then OK") << QList<int>{4, 9} << QStringList{boardWith({4, 9})};
}

void TestSticksGame::okButton() {
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, sent);
    Table t;
    t.start();
    for (int n : clicks)
        t.click(n);
    t.ok();
    QCOMPARE(t.sent.mid(1), sent);
    QCOMPARE(t.moving(), sent.isEmpty());
    // The only row that sends nothing has no clicks, so 0 is expected either way.
    QCOMPARE(t.game->TakenCount(), sent.isEmpty() ? int(clicks.size()) : 0);
    t.ok(); // a second OK after the turn, or with no take, sends nothing more
    QCOMPARE(t.sent.mid(1), sent);
}

void TestSticksGame::boardReceived() {
    Table t;
    t.game->ReceiveIsStarted();
    QVERIFY(t.waiting());
    // The tail stands for text glued to the board; it must neither raise an error nor reach the
    // sticks.
    t.receive(boardWith({1, 2}) + u"tail"_s);
    QVERIFY(t.dialogs.errors().isEmpty());
    QVERIFY(t.moving());
    QCOMPARE(t.pressed(), boardWith({1, 2}).mid(2));
    QVERIFY(t.shows(1, t.view.takenPicture));
    QVERIFY(t.shows(2, t.view.takenPicture));
    QVERIFY(t.shows(3, t.view.stickPicture));
    // The peer's two sticks are pressed but do not use up this side's three takes.
    QCOMPARE(t.game->TakenCount(), 0);
    QVERIFY(t.sent.isEmpty());
}

void TestSticksGame::boardZeroKeepsStickPressed() {
    Table t;
    t.start();
    t.click(1);
    t.ok();
    // A received board only adds pressed sticks: b1 from this side and b2 and b3 from the peer
    // make 1, 2, 3, and each keeps the mark of its taker.
    t.receive(boardWith({2, 3})); // says nothing of b1
    QCOMPARE(t.pressed(), boardWith({1, 2, 3}).mid(2));
    QCOMPARE(t.game->Tag(0), Mark::Mine);
    QCOMPARE(t.game->Tag(1), Mark::Peers);
}

void TestSticksGame::peersStickCountsForNothing() {
    Table t;
    t.game->ReceiveIsStarted();
    t.receive(boardWith({1, 2}));
    t.click(1);
    t.click(2);
    QCOMPARE(t.game->TakenCount(), 0);
    QCOMPARE(t.game->Tag(0), Mark::Peers);
    QVERIFY(t.stick(1)->isLatched());
    // Two clicks but no take, so OK finds a count of 0 and keeps the turn.
    t.ok();
    QVERIFY(t.sent.isEmpty());
    QVERIFY(t.moving());
    t.click(3);
    t.ok();
    // This side never pressed Startbtn, so the board is the only text sent. It holds the whole
    // row, the peer's b1 and b2 as well as its own b3.
    QCOMPARE(t.sent, QStringList{boardWith({1, 2, 3})});
}

void TestSticksGame::badBoardChangesNothing_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("22 characters") << boardWith({5, 6}).chopped(1);
    QTest::newRow("@S alone") << u"@S"_s;
    QTest::newRow("letter at the last stick") << boardWith({5, 6}).chopped(1) + u"x"_s;
    QTest::newRow("letter among the digits") << u"@S01111x1111111111111111"_s;
    // No stick left to take: no take of the next turn could count.
    QTest::newRow("every stick pressed") << firstPressed(sticks::StickCount);
    // The message leaves b1 at 0, but this side has already taken b1. Refusing it means looking at
    // the two boards together, not at the message alone.
    QTest::newRow("every stick but this side's own")
        << u"@S0"_s + QString(sticks::StickCount - 1, u'1');
}

void TestSticksGame::badBoardChangesNothing() {
    QFETCH(QString, message);
    Table t;
    t.start();
    t.click(1);
    t.ok();
    // Taken after the own turn, so b1 is pressed in it and has to survive the refused board.
    const QString before = t.pressed();
    t.receive(message);
    QCOMPARE(t.dialogs.errors().size(), 1);
    QCOMPARE(t.pressed(), before);
    QVERIFY(t.waiting());
    // Two of the rows press b5 before the text goes wrong; the stick picture shows that nothing
    // was applied on the way to the fault.
    QVERIFY(t.shows(5, t.view.stickPicture));
}

void TestSticksGame::lastStickLoses_data() {
    QTest::addColumn<int>("takes"); // the take of this turn that presses b21
    QTest::newRow("first take") << 1;
    QTest::newRow("second take") << 2;
    QTest::newRow("third take") << 3;
}

void TestSticksGame::lastStickLoses() {
    QFETCH(int, takes);
    Table t;
    t.game->ReceiveIsStarted();
    // The peer leaves exactly as many sticks as this side will take: for 3 takes, 18 are pressed
    // and the clicks fall on 19, 20 and 21.
    t.receive(firstPressed(sticks::StickCount - takes));
    QString boardInBox;
    // Runs while the box is up, the only moment at which the full board can still be seen.
    t.dialogs.onShow = [&](const ScriptedDialogs::Shown&) { boardInBox = t.pressed(); };
    for (int n = sticks::StickCount - takes + 1; n <= sticks::StickCount; ++n)
        t.click(n);

    // Taking b21 ends the game at once, even as the third take, which would otherwise send a
    // board.
    QCOMPARE(t.sent, QStringList{u"@Victory"_s}); // and no board
    QCOMPARE(t.dialogs.plainMessages(), QStringList{u"Вы проиграли!"_s});
    QCOMPARE(boardInBox, QString(21, u'1')); // the reset waits for the box
    verifyCleared(t);
    QVERIFY(t.view.Startbtn->isEnabled());
    // One reset at creation and one after the loss.
    QCOMPARE(t.ballResets, 2);
}

void TestSticksGame::victoryReceived() {
    Table t;
    t.start();
    t.click(1);
    t.ok();
    bool stillWaitingInBox = false;
    t.dialogs.onShow = [&](const ScriptedDialogs::Shown&) {
        // The box comes before the reset, so b1 is still latched and the row still waits behind
        // it.
        stillWaitingInBox = t.waiting() && t.stick(1)->isLatched();
    };
    t.guard([&] { t.game->ReceiveVictory(); });
    QCOMPARE(t.dialogs.plainMessages(), QStringList{u"Победа!"_s});
    QVERIFY(stillWaitingInBox);
    verifyCleared(t);
    QVERIFY(t.view.Startbtn->isEnabled());
    // "@IsStarted" and the board with b1, both sent before the victory arrived.
    QCOMPARE(t.sent.size(), 2); // nothing answers the victory
}

void TestSticksGame::isStartedReceived() {
    Table ready;
    ready.game->ReceiveIsStarted();
    QVERIFY(ready.waiting());
    QVERIFY(ready.sent.isEmpty());
    // Whatever state this side is in: here in the middle of its own turn.
    Table moving;
    moving.start();
    moving.click(2);
    moving.game->ReceiveIsStarted();
    QVERIFY(moving.waiting());
    QVERIFY(moving.stick(2)->isLatched());
    // The message takes the turn away by disabling the buttons; the stick already taken and its
    // count are left alone.
    QCOMPARE(moving.game->TakenCount(), 1);
}

void TestSticksGame::isStartedWhileResultBoxOpen_data() {
    QTest::addColumn<bool>("lost");
    QTest::newRow("loser's box") << true;
    QTest::newRow("winner's box") << false;
}

void TestSticksGame::isStartedWhileResultBoxOpen() {
    QFETCH(bool, lost);
    Table t;
    t.game->ReceiveIsStarted();
    // Leaves b21 as the only stick, so the one click below loses the game.
    t.receive(firstPressed(20));
    // The peer has closed its box and started again while this box is still open.
    bool appliedInBox = false;
    // The message arrives from within the box's own call, before the reset that is still to come.
    t.dialogs.onShow = [&](const ScriptedDialogs::Shown&) {
        t.game->ReceiveIsStarted();
        appliedInBox = t.waiting();
    };
    if (lost)
        t.click(21);
    else
        t.guard([&] { t.game->ReceiveVictory(); });
    // Also proves that a box was shown, as the flag can only be set from onShow.
    QVERIFY(appliedInBox);
    // The reset that follows the box leaves this side ready, with Startbtn enabled.
    verifyCleared(t);
    QVERIFY(t.view.Startbtn->isEnabled());
}

QTEST_MAIN(TestSticksGame)
#include "tst_sticksgame.moc"
