// The sticks game and the control link between two real copies, played with the mouse.
#include "twocopies.h"

#include "net/connection.h"

#include <QListWidget>
#include <QTcpSocket>
#include <QtTest>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

using Mark = SticksGame::Mark;

QString pressed(const TestCopy& c) {
    QString s;
    for (SpeedButton* b : c.form().StickButtons)
        s += b->isLatched() ? u'1' : u'0';
    return s;
}

bool sticksEnabled(const TestCopy& c, bool on) {
    for (SpeedButton* b : c.form().StickButtons)
        if (b->isEnabled() != on)
            return false;
    return true;
}

bool moving(const TestCopy& c) {
    const TChatForm& f = c.form();
    return sticksEnabled(c, true) && f.ui.OKBtn->isEnabled() && !f.ui.Startbtn->isEnabled();
}

bool waiting(const TestCopy& c) {
    const TChatForm& f = c.form();
    return sticksEnabled(c, false) && !f.ui.OKBtn->isEnabled() && !f.ui.Startbtn->isEnabled();
}

// Every stick released, unmarked, disabled and showing the stick picture.
bool cleared(const TestCopy& c) {
    const TChatForm& f = c.form();
    for (int n = 0; n < 21; ++n) {
        const SpeedButton* b = f.StickButtons[n];
        if (b->isLatched() || b->isEnabled() || f.sticks->Tag(n) != Mark::None ||
            b->glyph().cacheKey() != f.stickPicture.cacheKey())
            return false;
    }
    return f.sticks->TakenCount() == 0 && !f.ui.OKBtn->isEnabled();
}

bool ready(const TestCopy& c) {
    return cleared(c) && c.form().ui.Startbtn->isEnabled();
}

void clickStick(TestCopy& c, int n) {
    QTest::mouseClick(c.form().StickButtons[n - 1], Qt::LeftButton, {}, QPoint(4, 14));
}

void clickButton(SpeedButton* b) {
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

QString firstPressed(int count) {
    return u"@S"_s + QString(count, u'1') + QString(21 - count, u'0');
}

// Both copies shown, so that the mouse reaches the sticks as a user's would.
struct Game : TwoCopies {
    Game() {
        for (TestCopy* c : {&a, &b}) {
            c->form().show();
            QVERIFY(QTest::qWaitForWindowExposed(&c->form()));
        }
    }
    TestCopy& copy(QChar who) { return who == u'a' ? a : b; }
    TestCopy& peer(QChar who) { return who == u'a' ? b : a; }
};

} // namespace

class TestSticks : public QObject {
    Q_OBJECT
private slots:
    void wholeGame_data();
    void wholeGame();
    void lastStickAtAnyTakeSendsNoBoard_data();
    void lastStickAtAnyTakeSendsNoBoard();
    void peersStickIsRefused();
    void chatLossResetsBothSides();
    void isStartedWhileResultBoxIsOpen();
    void movesGoByServerRole();
    void controlTextsOnEitherSide_data();
    void controlTextsOnEitherSide();
    void moveThatReachesNobodyChangesNothing_data();
    void moveThatReachesNobodyChangesNothing();
};

void TestSticks::wholeGame_data() {
    QTest::addColumn<QString>("plan"); // turns: player, its sticks, "!" for OK
    QTest::addColumn<QChar>("loser");
    QTest::newRow("the starter takes the last stick")
        << u"a1,2,3 b4,5! a6! b7,8,9 a10,11,12 b13,14,15 a16,17,18 b19,20! a21"_s << QChar(u'a');
    QTest::newRow("the second player takes the last stick")
        << u"a3,1! b2,4,5 a6,7! b8! a9,10,11 b12,13,14 a15,16,17 b18,19! a20! b21"_s << QChar(u'b');
}

void TestSticks::wholeGame() {
    QFETCH(QString, plan);
    QFETCH(QChar, loser);
    Game t;
    QVERIFY(t.connect());
    const QChar winner = loser == u'a' ? u'b' : u'a';
    TestCopy& lost = t.copy(loser);
    TestCopy& won = t.copy(winner);
    QVERIFY(ready(t.a) && ready(t.b));

    // The loser's box stays open until the winner's has come up: both are open at once,
    // with the message loop turning inside them.
    bool bothBoxesOpen = false;
    lost.dialogs.onShow = [&](const ScriptedDialogs::Shown&) {
        bothBoxesOpen = QTest::qWaitFor([&] { return !won.dialogs.plainMessages().isEmpty(); });
    };

    clickButton(t.a.form().ui.Startbtn);
    QVERIFY(moving(t.a));
    QTRY_VERIFY(waiting(t.b));

    const QStringList turns = plan.split(u' ');
    for (qsizetype i = 0; i < turns.size(); ++i) {
        QString turn = turns[i];
        TestCopy& mover = t.copy(turn.at(0));
        TestCopy& other = t.peer(turn.at(0));
        const bool ok = turn.endsWith(u'!');
        turn = turn.mid(1);
        if (ok)
            turn.chop(1);
        QVERIFY2(moving(mover), qPrintable(turns[i]));
        for (const QString& n : turn.split(u','))
            clickStick(mover, n.toInt());
        if (ok)
            clickButton(mover.form().ui.OKBtn);
        if (i + 1 == turns.size())
            break; // the last stick: no board, the game is over
        QVERIFY2(waiting(mover), qPrintable(turns[i]));
        QTRY_VERIFY2(moving(other), qPrintable(turns[i]));
        QCOMPARE(pressed(other), pressed(mover));
        // The receiver shows every taken stick grey; the sender's own stay pressed.
        for (int n = 0; n < 21; ++n)
            if (other.form().StickButtons[n]->isLatched())
                QCOMPARE(other.form().StickButtons[n]->glyph().cacheKey(),
                         other.form().takenPicture.cacheKey());
    }

    QVERIFY(bothBoxesOpen);
    QCOMPARE(lost.dialogs.plainMessages(), QStringList{u"Вы проиграли!"_s});
    QCOMPARE(won.dialogs.plainMessages(), QStringList{u"Победа!"_s});
    QVERIFY(ready(lost));
    QVERIFY(ready(won));
    QVERIFY(t.a.dialogs.errors().isEmpty());
    QVERIFY(t.b.dialogs.errors().isEmpty());

    // Either may start the next game.
    clickButton(won.form().ui.Startbtn);
    QVERIFY(moving(won));
    QTRY_VERIFY(waiting(lost));
}

void TestSticks::lastStickAtAnyTakeSendsNoBoard_data() {
    QTest::addColumn<int>("takes");
    QTest::newRow("first take") << 1;
    QTest::newRow("second take") << 2;
    QTest::newRow("third take") << 3;
}

void TestSticks::lastStickAtAnyTakeSendsNoBoard() {
    QFETCH(int, takes);
    Game t;
    QVERIFY(t.connect());
    clickButton(t.a.form().ui.Startbtn);
    QTRY_VERIFY(waiting(t.b));
    // a's turn, as its own board would end it: all but `takes` sticks gone.
    t.a.links().sendControl(firstPressed(21 - takes));
    QTRY_VERIFY(moving(t.b));

    // A board sent before the victory would have pressed a's sticks by the time its box
    // shows (or, glued to it, would have hidden the victory altogether).
    QString boardAtVictory;
    t.a.dialogs.onShow = [&](const ScriptedDialogs::Shown&) { boardAtVictory = pressed(t.a); };
    for (int n = 22 - takes; n <= 21; ++n)
        clickStick(t.b, n);
    QCOMPARE(t.b.dialogs.plainMessages(), QStringList{u"Вы проиграли!"_s});
    QTRY_COMPARE(t.a.dialogs.plainMessages(), QStringList{u"Победа!"_s});
    QCOMPARE(boardAtVictory, QString(21, u'0'));
    QVERIFY(ready(t.a));
    QVERIFY(ready(t.b));
}

void TestSticks::peersStickIsRefused() {
    Game t;
    QVERIFY(t.connect());
    clickButton(t.a.form().ui.Startbtn);
    QTRY_VERIFY(waiting(t.b));
    for (int n : {1, 2, 3})
        clickStick(t.a, n);
    QTRY_VERIFY(moving(t.b));

    clickStick(t.b, 1);
    clickStick(t.b, 3);
    clickButton(t.b.form().ui.OKBtn);
    QCOMPARE(t.b.form().sticks->TakenCount(), 0);
    QCOMPARE(t.b.form().sticks->Tag(0), Mark::Peers);
    QVERIFY(moving(t.b)); // the turn did not pass
    QVERIFY(waiting(t.a));

    clickStick(t.b, 4);
    clickStick(t.b, 4); // one's own stick twice counts once
    clickButton(t.b.form().ui.OKBtn);
    QVERIFY(waiting(t.b));
    QTRY_VERIFY(moving(t.a));
    QCOMPARE(pressed(t.a), u"111100000000000000000"_s);
}

void TestSticks::chatLossResetsBothSides() {
    Game t;
    QVERIFY(t.connect());
    clickButton(t.a.form().ui.Startbtn);
    QTRY_VERIFY(waiting(t.b));
    for (int n : {1, 2, 3})
        clickStick(t.a, n);
    QTRY_VERIFY(moving(t.b));
    clickStick(t.b, 4);
    for (TestCopy* c : {&t.a, &t.b})
        c->form().tennis->court.BallDX = c->form().tennis->court.BallDY = -1;

    clickButton(t.b.form().ui.SpeedButton2); // the dialling side ends the chat
    QTRY_COMPARE(t.a.links().ServerSocket.connectionCount(), 0);
    for (TestCopy* c : {&t.a, &t.b}) {
        QVERIFY(cleared(*c));
        QVERIFY(!c->form().ui.Startbtn->isEnabled()); // idle until the next chat
        QCOMPARE(c->form().tennis->court.BallDX, 1);
        QCOMPARE(c->form().tennis->court.BallDY, 1);
    }
}

void TestSticks::isStartedWhileResultBoxIsOpen() {
    Game t;
    QVERIFY(t.connect());
    clickButton(t.b.form().ui.Startbtn);
    QTRY_VERIFY(waiting(t.a));
    t.b.links().sendControl(firstPressed(20));
    QTRY_VERIFY(moving(t.a));

    // While a's "Вы проиграли!" is open, b closes its own box and starts again.
    bool appliedInBox = false;
    t.a.dialogs.onShow = [&](const ScriptedDialogs::Shown&) {
        if (!QTest::qWaitFor([&] { return ready(t.b); }))
            return;
        clickButton(t.b.form().ui.Startbtn);
        appliedInBox = QTest::qWaitFor([&] { return !t.a.form().ui.OKBtn->isEnabled(); });
    };
    clickStick(t.a, 21);
    QVERIFY(appliedInBox);
    QCOMPARE(t.b.dialogs.plainMessages(), QStringList{u"Победа!"_s});
    // The reset after the box leaves a ready, Start enabled, while b moves.
    QVERIFY(ready(t.a));
    QVERIFY(moving(t.b));
}

void TestSticks::movesGoByServerRole() {
    Game t;
    // Which of its two control sockets each copy receives on.
    QStringList aGot, bGot;
    for (const auto& [c, list] : {std::pair{&t.a, &aGot}, std::pair{&t.b, &bGot}}) {
        ChatLinks& l = c->links();
        QStringList* got = list; // a structured binding cannot be captured before clang 16
        l.RCSock.onRead = [&l, got] { *got << u"RCSock "_s + l.RCSock.receiveText(); };
        l.RSSock.onClientRead = [got](net::Connection* conn) {
            *got << u"RSSock "_s + conn->receiveText();
        };
    }
    QVERIFY(t.connect()); // a accepted: a sends through RSSock, b through RCSock
    QVERIFY(t.a.links().ServerRole);
    QVERIFY(!t.b.links().ServerRole);
    clickButton(t.a.form().ui.Startbtn);
    QTRY_COMPARE(bGot, QStringList{u"RCSock @IsStarted"_s});
    clickButton(t.b.form().ui.Startbtn); // b never saw a's start: it is still ready
    QTRY_COMPARE(aGot, QStringList{u"RSSock @IsStarted"_s});

    // Roles swapped: b ends the chat, a dials b. a's control listener still holds the old
    // connection from b, but a no longer holds the chat's listening role.
    clickButton(t.b.form().ui.SpeedButton2);
    QTRY_COMPARE(t.a.links().ServerSocket.connectionCount(), 0);
    QVERIFY(TwoCopies::dial(t.a, t.b));
    QVERIFY(!t.a.links().ServerRole);
    QVERIFY(t.b.links().ServerRole);
    aGot.clear();
    bGot.clear();
    clickButton(t.a.form().ui.Startbtn);
    QTRY_COMPARE(bGot, QStringList{u"RSSock @IsStarted"_s});
    clickButton(t.b.form().ui.Startbtn); // b never saw a's start: it is still ready
    QTRY_COMPARE(aGot, QStringList{u"RCSock @IsStarted"_s});
}

void TestSticks::controlTextsOnEitherSide_data() {
    QTest::addColumn<bool>("toListener"); // received by the copy that accepted the chat
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused"); // the receiver's phrase list holds "nojokes"
    QTest::addColumn<QString>("effect");
    for (bool toListener : {true, false}) {
        const char* side = toListener ? "listener" : "dialler";
        QTest::addRow("%s: @IsStarted", side)
            << toListener << u"@IsStarted"_s << false << u"waits"_s;
        QTest::addRow("%s: ~3", side) << toListener << u"~3"_s << false << u"shakes"_s;
        QTest::addRow("%s: ~3 refused", side) << toListener << u"~3"_s << true << u"shakes"_s;
        QTest::addRow("%s: ~1x", side) << toListener << u"~1x"_s << false << u"fails"_s;
        QTest::addRow("%s: ~1x refused", side) << toListener << u"~1x"_s << true << u"nothing"_s;
        QTest::addRow("%s: bad board", side) << toListener << u"@S0101"_s << false << u"fails"_s;
    }
}

void TestSticks::controlTextsOnEitherSide() {
    QFETCH(bool, toListener);
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QFETCH(QString, effect);
    TwoCopies t;
    QVERIFY(t.connect());
    TestCopy& to = toListener ? t.a : t.b;
    TestCopy& from = toListener ? t.b : t.a;
    TChatForm& f = to.form();
    if (refused)
        f.ui.lst->addItem(u"nojokes"_s);
    QVERIFY(ready(to));

    // One text at a time: two sent together could arrive as one.
    const std::shared_ptr<int> reads = countReads(to);
    from.links().sendControl(text);
    QTRY_COMPARE(*reads, 1);
    if (effect == u"shakes"_s) {
        QVERIFY(f.pranks->Shivering.isEnabled());
        from.links().sendControl(text);
        QTRY_COMPARE(*reads, 2);
        QVERIFY(!f.pranks->Shivering.isEnabled());
    } else if (effect == u"fails"_s) {
        QCOMPARE(to.dialogs.errors().size(), 1);
        QVERIFY(ready(to)); // the bad text changed nothing
    } else if (effect == u"nothing"_s) {
        QVERIFY(ready(to));
    }
    // The link stays up and the next text is dispatched as usual.
    if (effect != u"waits"_s)
        from.links().sendControl(u"@IsStarted"_s);
    QTRY_VERIFY(waiting(to));
    QCOMPARE(to.dialogs.errors().size(), effect == u"fails"_s ? 1 : 0);
    QVERIFY(!f.pranks->Shivering.isEnabled());
}

void TestSticks::moveThatReachesNobodyChangesNothing_data() {
    QTest::addColumn<bool>("dialler");    // the copy dialled the chat, else it accepted it
    QTest::addColumn<int>("peersSticks"); // taken by the peer first; -1: not even a game
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<bool>("ok");
    for (bool dialler : {false, true}) {
        const char* side = dialler ? "dialling copy" : "accepting copy";
        QTest::addRow("%s: Start", side) << dialler << -1 << QList<int>{} << false;
        QTest::addRow("%s: OK after one take", side) << dialler << 0 << QList<int>{1} << true;
        QTest::addRow("%s: third take", side) << dialler << 0 << QList<int>{1, 2, 3} << false;
        QTest::addRow("%s: the last stick", side) << dialler << 20 << QList<int>{21} << false;
    }
}

// The copy's peer is plain sockets whose control connection is gone (or, on the accepting
// side, never was): every move fails before the game goes on alone.
void TestSticks::moveThatReachesNobodyChangesNothing() {
    QFETCH(bool, dialler);
    QFETCH(int, peersSticks);
    QFETCH(QList<int>, taken);
    QFETCH(bool, ok);
    TestCopy a(dialler ? 2 : 1);
    a.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&a.form()));
    QTcpSocket chat, accepted;
    std::optional<RawListener> peer;
    QTcpSocket* control = nullptr;
    if (dialler) {
        peer.emplace();
        QVERIFY(peer->listening());
        a.dialogs.queueInput(testAddress(1).toString());
        a.form().ui.SpeedButton1->click();
        QTRY_VERIFY(a.links().RCSock.isActive() && peer->control.hasPendingConnections());
        control = peer->control.nextPendingConnection();
    } else {
        QVERIFY(dialAsPeer(a, chat));
    }
    QTRY_VERIFY(ready(a));
    if (!dialler && peersSticks >= 0) {
        QVERIFY(dialAsPeer(a, accepted, 1130));
        QTRY_COMPARE(a.links().RSSock.connectionCount(), 1);
        control = &accepted;
    }
    if (peersSticks >= 0) {
        clickButton(a.form().ui.Startbtn);
        QByteArray got;
        QTRY_COMPARE(got += control->readAll(), QByteArray("@IsStarted"));
        if (peersSticks > 0) {
            control->write(firstPressed(peersSticks).toLatin1());
            QTRY_COMPARE(pressed(a).count(u'1'), peersSticks);
        }
    }
    if (control) {
        control->disconnectFromHost();
        QTRY_VERIFY(dialler ? !a.links().RCSock.isActive()
                            : a.links().RSSock.connectionCount() == 0);
    }
    QString expected = pressed(a);
    for (int n : taken) {
        clickStick(a, n);
        expected[n - 1] = u'1';
    }
    if (ok)
        clickButton(a.form().ui.OKBtn);
    if (peersSticks < 0)
        clickButton(a.form().ui.Startbtn);
    QCOMPARE(a.dialogs.errors(), QStringList{u"Нет соединения с собеседником."_s});
    QVERIFY(a.dialogs.plainMessages().isEmpty()); // no "Вы проиграли!"
    if (peersSticks < 0) {
        QVERIFY(ready(a));
    } else {
        QVERIFY(moving(a)); // the turn did not pass
        QCOMPARE(pressed(a), expected);
    }
}

QTEST_MAIN(TestSticks)
#include "tst_sticks.moc"
