// One side of the tennis game on real widgets, with the link's sends and the boxes recorded.
#include "core/guard.h"
#include "core/keystate.h"
#include "core/speedbutton.h"
#include "games/tennisgame.h"
#include "support/scripteddialogs.h"

#include <QFrame>
#include <QLabel>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The tennis panel of the main window, laid out as there, and one game driving it.
struct Court {
    QWidget window;
    TennisView view;
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    KeyState keys;
    // "listener:" for a text the game sends through the tennis listener, "dialler:" else.
    QStringList sent;
    std::unique_ptr<TennisGame> game;

    Court() {
        view.ST = new SpeedButton(&window);
        view.ST->setEnabled(false);
        view.TPan = new QWidget(&window);
        view.TPan->setGeometry(256, 0, 136, 96);
        view.Rct = new QFrame(view.TPan);
        view.Rct->setGeometry(64, 0, 66, 92);
        view.Brd1 = new QWidget(view.TPan);
        view.Brd1->setGeometry(90, 80, 17, 9);
        view.Brd2 = new QWidget(view.TPan);
        view.Brd2->setGeometry(90, 3, 17, 9);
        view.Ball = new QWidget(view.TPan);
        view.Ball->setGeometry(94, 42, 9, 9);
        view.SC = new QLabel(u"0"_s, view.TPan);
        view.CC = new QLabel(u"0"_s, view.TPan);
        view.SToT = new SpeedButton(view.TPan);
        view.SToT->setEnabled(false);
        keys.watch(&window);
        game = std::make_unique<TennisGame>(
            view, guard, keys, [this](bool tennisHost, const QString& text) {
                sent << (tennisHost ? u"listener:"_s : u"dialler:"_s) + text;
            });
    }

    QPoint ball() const { return view.Ball->pos(); }
    int brd1() const { return view.Brd1->x(); }
    int brd2() const { return view.Brd2->x(); }
    QString score() const { return view.SC->text() + u':' + view.CC->text(); }
    // The buttons and the tick, as one word each: "ST SToT tick" in upper case when on.
    QString switches() const {
        return (view.ST->isEnabled() ? u"ST"_s : u"st"_s) +
               (view.SToT->isEnabled() ? u" STOT"_s : u" stot"_s) +
               (game->Timer1.isEnabled() ? u" TICK"_s : u" tick"_s);
    }
    void hold(Qt::Key key) { QTest::keyPress(&window, key); }
};

const QString Frame = u"l80\rbl95\rbt43\rCC1\rSC2\r"_s;

} // namespace

class TestTennisGame : public QObject {
    Q_OBJECT
private slots:
    void guestFollowsFrames();
    void guestSteersWithTheArrowKeys_data();
    void guestSteersWithTheArrowKeys();
    void badFrameStopsWhereItFails();
    void commands_data();
    void commands();
    void readsThatAreNoMessage_data();
    void readsThatAreNoMessage();
    void hostPlacesTheGuestsBat_data();
    void hostPlacesTheGuestsBat();
    void hostTickSendsFrameOrStart();
    void stopKeepsTheHostAndLinkLossEndsIt();
    void dialErrorShowsItsMessage();
    void badFramesCannotNestBoxesWithoutEnd();
};

void TestTennisGame::guestFollowsFrames() {
    Court t;
    t.game->TCSockRead(Frame);
    QCOMPARE(t.brd1(), 80); // the first line moves the bottom bat: the host's
    QCOMPARE(t.ball(), QPoint(95, 43));
    QCOMPARE(t.score(), u"2:1"_s);
    QCOMPARE(t.sent, QStringList{u"dialler:l90"_s});
    QCOMPARE(t.switches(), u"st stot tick"_s); // a guest never ticks

    // The labels start narrow, as the form makes them; a long score still shows whole.
    t.view.SC->resize(6, 12);
    t.game->TCSockRead(u"l80\rbl95\rbt43\rCC1\rSC1234\r"_s);
    QCOMPARE(t.view.SC->text(), u"1234"_s);
    QVERIFY(t.view.SC->width() >= t.view.SC->sizeHint().width());
}

void TestTennisGame::guestSteersWithTheArrowKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("replies");
    QTest::newRow("left") << int(Qt::Key_Left) << QStringList{u"dialler:l89"_s, u"dialler:l88"_s};
    QTest::newRow("right") << int(Qt::Key_Right) << QStringList{u"dialler:l91"_s, u"dialler:l92"_s};
}

void TestTennisGame::guestSteersWithTheArrowKeys() {
    QFETCH(int, key);
    QFETCH(QStringList, replies);
    Court t;
    t.hold(Qt::Key(key));
    t.game->TCSockRead(Frame);
    t.game->TCSockRead(Frame); // one pixel a frame
    QCOMPARE(t.sent, replies);
    QCOMPARE(u"dialler:l%1"_s.arg(t.brd2()), replies.last());
    QTest::keyRelease(&t.window, Qt::Key(key));
    t.game->TCSockRead(Frame);
    QCOMPARE(t.sent.last(), replies.last());
}

void TestTennisGame::badFrameStopsWhereItFails() {
    Court t;
    t.game->TCSockRead(u"l70\rbl100\rbtxx\rCC1\rSC2\r"_s);
    QCOMPARE(t.brd1(), 70);
    QCOMPARE(t.ball(), QPoint(100, 42)); // the left was read, the top was not
    QCOMPARE(t.dialogs.errors(), QStringList{u"\"xx\" не является целым числом."_s});
    QVERIFY(t.sent.isEmpty()); // no reply for a frame that failed
    t.game->TCSockRead(u"l70\rbl100\rbt50\rCC3\r"_s);
    QCOMPARE(t.score(), u"0:3"_s); // the guest's points were read before the line ran out
    QCOMPARE(t.dialogs.errors().last(), u"В кадре тенниса нет строки 5."_s);
    QVERIFY(t.sent.isEmpty());
}

void TestTennisGame::commands_data() {
    QTest::addColumn<bool>("onHost"); // read on the tennis listener, else on the dialler
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("switches");
    QTest::addColumn<QString>("score");
    QTest::newRow("guest: start") << false << u"StartTennis"_s << u"st STOT tick"_s << u"0:0"_s;
    QTest::newRow("guest: stop") << false << u"StopTennis"_s << u"ST stot tick"_s << u"3:4"_s;
    // The guest asked for a game: the timer runs, even on a copy not known as the host.
    QTest::newRow("host: start") << true << u"StartTennis"_s << u"st STOT TICK"_s << u"0:0"_s;
    QTest::newRow("host: stop") << true << u"StopTennis"_s << u"ST stot tick"_s << u"3:4"_s;
}

void TestTennisGame::commands() {
    QFETCH(bool, onHost);
    QFETCH(QString, text);
    QFETCH(QString, switches);
    QFETCH(QString, score);
    Court t;
    t.view.ST->setEnabled(!text.startsWith(u"Stop"));
    t.view.SToT->setEnabled(text.startsWith(u"Stop"));
    t.game->Timer1.setEnabled(onHost && text.startsWith(u"Stop"));
    t.game->court.ServerScore = 3;
    t.game->court.ClientScore = 4;
    t.view.SC->setText(u"3"_s);
    t.view.CC->setText(u"4"_s);
    t.game->court.Brd1Left = t.game->court.Brd2Left = 70;
    t.game->court.BallDY = -2;
    if (onHost)
        t.game->TSSockClientRead(text);
    else
        t.game->TCSockRead(text);
    QCOMPARE(t.switches(), switches);
    QCOMPARE(t.score(), score);
    QVERIFY(t.sent.isEmpty());
    if (text == u"StartTennis") { // the court reset, drawn: a fast ball slowed to 1
        QCOMPARE(t.brd1(), 90);
        QCOMPARE(t.brd2(), 90);
        QCOMPARE(t.ball(), QPoint(94, 42));
        QCOMPARE(t.game->court.BallDY, 1);
    }
}

void TestTennisGame::readsThatAreNoMessage_data() {
    QTest::addColumn<bool>("onHost");
    QTest::addColumn<QString>("text");
    for (bool onHost : {false, true}) {
        const char* side = onHost ? "host" : "guest";
        QTest::addRow("%s: nothing", side) << onHost << QString();
        QTest::addRow("%s: another letter", side) << onHost << u"x90"_s;
        QTest::addRow("%s: command glued to a frame", side)
            << onHost << u"StartTennisl90\rbl95\rbt43\rCC1\rSC2\r"_s;
        QTest::addRow("%s: command in other case", side) << onHost << u"stoptennis"_s;
    }
}

void TestTennisGame::readsThatAreNoMessage() {
    QFETCH(bool, onHost);
    QFETCH(QString, text);
    Court t;
    t.view.ST->setEnabled(true);
    const QString before = t.switches();
    if (onHost)
        t.game->TSSockClientRead(text);
    else
        t.game->TCSockRead(text);
    QCOMPARE(t.switches(), before);
    QCOMPARE(t.game->court, tennis::Court{});
    QVERIFY(t.sent.isEmpty());
    QVERIFY(t.dialogs.shown().isEmpty());
}

void TestTennisGame::hostPlacesTheGuestsBat_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("left");
    QTest::newRow("a reply") << u"l95"_s << 95;
    QTest::newRow("not limited") << u"l300"_s << 300;
    QTest::newRow("two glued") << u"l95l96"_s << 96;
    QTest::newRow("nothing after l") << u"l"_s << 0;
}

void TestTennisGame::hostPlacesTheGuestsBat() {
    QFETCH(QString, reply);
    QFETCH(int, left);
    Court t;
    t.game->TSSockClientConnect();
    t.game->TSSockClientRead(reply);
    QCOMPARE(t.game->court.Brd2Left, left);
    QCOMPARE(t.brd2(), left);
    QVERIFY(t.sent.isEmpty());
}

void TestTennisGame::hostTickSendsFrameOrStart() {
    Court t;
    t.game->TSSockClientConnect();
    t.game->Timer1Timer();
    QCOMPARE(t.sent, QStringList{u"listener:l90\rbl95\rbt43\rCC0\rSC0\r"_s});
    QCOMPARE(t.ball(), QPoint(95, 43));

    // A ball past the guest's bat: the host's point, and a restart instead of a frame.
    t.sent.clear();
    t.game->court.BallTop = 2;
    t.game->court.BallDY = -2;
    t.game->Timer1Timer();
    QCOMPARE(t.sent, QStringList{u"listener:StartTennis"_s});
    QCOMPARE(t.score(), u"1:0"_s);
    QCOMPARE(t.ball(), QPoint(95, 43)); // from the reset place, one step of the slowed ball

    t.sent.clear();
    t.game->court.BallTop = 90;
    t.game->Timer1Timer();
    QCOMPARE(t.sent, QStringList{u"listener:StartTennis"_s});
    QCOMPARE(t.score(), u"1:1"_s);

    t.sent.clear();
    t.hold(Qt::Key_Left);
    t.game->Timer1Timer();
    QCOMPARE(t.brd1(), 89);
    QCOMPARE(t.sent, QStringList{u"listener:l89\rbl96\rbt44\rCC1\rSC1\r"_s});
}

void TestTennisGame::stopKeepsTheHostAndLinkLossEndsIt() {
    Court t;
    t.view.ST->setEnabled(true); // the chat link came up
    t.game->TSSockClientConnect();
    QVERIFY(t.game->TennisHost());
    t.view.ST->click();
    QCOMPARE(t.sent, QStringList{u"listener:StartTennis"_s});
    QCOMPARE(t.switches(), u"ST STOT TICK"_s); // ST stays on where it was pressed

    t.view.SToT->click();
    QCOMPARE(t.sent.last(), u"listener:StopTennis"_s);
    QCOMPARE(t.switches(), u"ST STOT tick"_s);
    QVERIFY(t.game->TennisHost()); // the link is still up: the host can start again
    t.game->TSSockClientRead(u"StopTennis"_s);
    QVERIFY(t.game->TennisHost());
    t.view.ST->click();
    QCOMPARE(t.sent.last(), u"listener:StartTennis"_s);
    QCOMPARE(t.switches(), u"ST STOT TICK"_s);

    // A second tennis connection from the peer going away leaves the link standing.
    t.game->TSSockClientDisconnect(false);
    QVERIFY(t.game->TennisHost());
    QCOMPARE(t.switches(), u"ST STOT tick"_s);

    t.game->Timer1.setEnabled(true);
    t.game->TSSockClientDisconnect(true);
    QVERIFY(!t.game->TennisHost());
    QCOMPARE(t.switches(), u"ST STOT tick"_s);
    t.game->linkLost(); // the chat's end stops the game once more: harmless
    QCOMPARE(t.switches(), u"ST STOT tick"_s);

    // No host any more: a start goes through the dialler and starts no timer.
    t.view.ST->click();
    QCOMPARE(t.sent.last(), u"dialler:StartTennis"_s);
    QCOMPARE(t.switches(), u"ST STOT tick"_s);
}

void TestTennisGame::dialErrorShowsItsMessage() {
    Court t;
    int code = 10061;
    t.game->TCSockError(code);
    QCOMPARE(code, 0);
    QCOMPARE(t.dialogs.plainMessages(), QStringList{u"Ошибка соединениея"_s});
    QVERIFY(t.dialogs.errors().isEmpty());
}

void TestTennisGame::badFramesCannotNestBoxesWithoutEnd() {
    Court t;
    // Every error box lets the next bad frame in, as an open box does with the event loop.
    t.dialogs.onShow = [&](const ScriptedDialogs::Shown&) { t.game->TCSockRead(u"lx"_s); };
    t.game->TCSockRead(u"lx"_s);
    QVERIFY(!t.dialogs.errors().isEmpty());
    QVERIFY(t.dialogs.errors().size() <= 64);
    t.dialogs.onShow = nullptr;
    t.game->TCSockRead(Frame); // and the game goes on
    QCOMPARE(t.sent, QStringList{u"dialler:l90"_s});
}

QTEST_MAIN(TestTennisGame)
#include "tst_tennisgame.moc"
