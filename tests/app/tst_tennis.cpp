// Tennis between two real copies over the tennis link: starts, frames, bats, points, stops.
#include "twocopies.h"

#include "net/connection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

TennisGame& game(const TestCopy& c) {
    return *c.form().tennis;
}
bool ticking(const TestCopy& c) {
    return game(c).Timer1.isEnabled();
}
// ST and SToT as one word each, upper case when enabled.
QString buttons(const TestCopy& c) {
    const Ui::TChatForm& ui = c.form().ui;
    return (ui.ST->isEnabled() ? u"ST"_s : u"st"_s) +
           (ui.SToT->isEnabled() ? u" STOT"_s : u" stot"_s);
}
QPoint ball(const TestCopy& c) {
    return c.form().ui.Ball->pos();
}
// The guest has drawn a frame: the ball stands off its reset place.
bool framesArrive(const TestCopy& guest) {
    return QTest::qWaitFor([&] { return ball(guest) != QPoint(94, 42); });
}
void click(SpeedButton* b) {
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

// a accepts the chat, so a hosts the game; b dials, b is the guest.
struct Tennis : TwoCopies {
    Tennis() {
        for (TestCopy* c : {&a, &b})
            c->form().show();
        for (TestCopy* c : {&a, &b})
            QVERIFY(QTest::qWaitForWindowExposed(&c->form()));
    }
    bool ready() {
        return connect() && QTest::qWaitFor([&] { return game(a).TennisHost(); });
    }
    TestCopy& copy(QChar who) { return who == u'a' ? a : b; }
};

// When each side last read the tennis link, on one clock. Nothing is framed on the link, so a
// stop that lands glued to a frame or a reply is no stop; a test stops between two frames.
struct Traffic {
    int clock = 0;
    int hostRead = 0;
    int guestRead = 0;

    explicit Traffic(Tennis& t) {
        // Slow ticks leave room between one frame's reply and the next frame.
        game(t.a).Timer1.setInterval(500);
        ChatLinks& h = t.a.links();
        h.TSSock.onClientRead = [this, next = h.TSSock.onClientRead](net::Connection* c) {
            next(c);
            hostRead = ++clock;
        };
        ChatLinks& g = t.b.links();
        g.TCSock.onRead = [this, next = g.TCSock.onRead] {
            next();
            guestRead = ++clock;
        };
    }
    // The guest shows the host's last frame and the host has read the reply to it.
    bool quiet(const Tennis& t) const {
        return QTest::qWaitFor([&] { return ball(t.b) == ball(t.a) && hostRead > guestRead; });
    }
};

} // namespace

class TestTennis : public QObject {
    Q_OBJECT
private slots:
    void gameFromTheHost();
    void gameFromTheGuest();
    void guestsBatReachesTheHost();
    void pointRestartsTheCourt();
    void stopFromEitherSide_data();
    void stopFromEitherSide();
    void hostStartsAgainAfterAStop();
    void linkLostDuringAGame_data();
    void linkLostDuringAGame();
    void refusedTennisDialShowsItsMessage();
    void framesGoToTheCurrentPeerOnly();
    void scoreStartsAtNothingOnANewConnection_data();
    void scoreStartsAtNothingOnANewConnection();
};

void TestTennis::gameFromTheHost() {
    Tennis t;
    QVERIFY(t.ready());
    QVERIFY(!game(t.b).TennisHost());
    QCOMPARE(buttons(t.a), u"ST stot"_s);
    QCOMPARE(buttons(t.b), u"ST stot"_s);
    click(t.a.form().ui.ST);
    QCOMPARE(buttons(t.a), u"ST STOT"_s); // ST stays on where it was pressed
    QVERIFY(ticking(t.a));
    QTRY_COMPARE(buttons(t.b), u"st STOT"_s);
    QVERIFY(framesArrive(t.b));
    QVERIFY(!ticking(t.b));
    QCOMPARE(t.b.form().ui.Brd1->pos(), QPoint(90, 80)); // the host's bat, at the bottom
    QVERIFY(t.a.dialogs.errors().isEmpty() && t.b.dialogs.errors().isEmpty());
    QVERIFY(t.a.dialogs.plainMessages().isEmpty() && t.b.dialogs.plainMessages().isEmpty());
}

void TestTennis::gameFromTheGuest() {
    Tennis t;
    QVERIFY(t.ready());
    click(t.b.form().ui.ST);
    QCOMPARE(buttons(t.b), u"ST stot"_s); // the guest's own buttons stay as they were
    QVERIFY(!ticking(t.b));
    QTRY_VERIFY(ticking(t.a));
    QCOMPARE(buttons(t.a), u"st STOT"_s);
    QVERIFY(framesArrive(t.b));
}

void TestTennis::guestsBatReachesTheHost() {
    Tennis t;
    QVERIFY(t.ready());
    click(t.a.form().ui.ST);
    QVERIFY(framesArrive(t.b));
    // Held down, the key takes the bat to the right end, where it stays through restarts.
    QTest::keyPress(&t.b.form(), Qt::Key_Right);
    QTRY_COMPARE(t.b.form().ui.Brd2->x(), 112);
    QTRY_COMPARE(t.a.form().ui.Brd2->x(), 112);
    QTest::keyRelease(&t.b.form(), Qt::Key_Right);
    // The keys of one copy never steer the other.
    QVERIFY(!t.a.form().keys.isDown(Qt::Key_Right));
    QCOMPARE(t.a.form().ui.Brd1->x(), 90);
}

void TestTennis::pointRestartsTheCourt() {
    Tennis t;
    QVERIFY(t.ready());
    Traffic traffic(t);
    click(t.a.form().ui.ST);
    QVERIFY(framesArrive(t.b));
    QVERIFY(traffic.quiet(t));
    // From here on the guest notes whether a read put its court back at the reset place.
    bool sawRestart = false;
    ChatLinks& l = t.b.links();
    l.TCSock.onRead = [&, next = l.TCSock.onRead] {
        next();
        sawRestart = sawRestart || ball(t.b) == QPoint(94, 42);
    };
    game(t.a).court.BallTop = 90; // past the host's bat: the guest's point at the next tick
    QTRY_COMPARE(game(t.a).court.ClientScore, 1);
    QCOMPARE(t.a.form().ui.CC->text(), u"1"_s);
    QTRY_VERIFY(sawRestart);
    QCOMPARE(t.b.form().ui.CC->text(), u"0"_s); // until the next frame brings the score
    QTRY_COMPARE(t.b.form().ui.CC->text(), u"1"_s);
    QCOMPARE(t.b.form().ui.SC->text(), u"0"_s);
    QVERIFY(ticking(t.a)); // the game goes on
}

void TestTennis::stopFromEitherSide_data() {
    QTest::addColumn<QChar>("stopper");
    QTest::newRow("the host stops") << QChar(u'a');
    QTest::newRow("the guest stops") << QChar(u'b');
}

void TestTennis::stopFromEitherSide() {
    QFETCH(QChar, stopper);
    Tennis t;
    QVERIFY(t.ready());
    Traffic traffic(t);
    click(t.a.form().ui.ST);
    QTRY_COMPARE(buttons(t.b), u"st STOT"_s);
    QVERIFY(framesArrive(t.b));
    QVERIFY(traffic.quiet(t));
    TestCopy& self = t.copy(stopper);
    TestCopy& peer = t.copy(stopper == u'a' ? u'b' : u'a');
    click(self.form().ui.SToT);
    QCOMPARE(buttons(self), u"ST STOT"_s);
    QTRY_COMPARE(buttons(peer), u"ST stot"_s);
    QTRY_VERIFY(!ticking(t.a));
    QVERIFY(game(t.a).TennisHost());
}

void TestTennis::hostStartsAgainAfterAStop() {
    Tennis t;
    QVERIFY(t.ready());
    Traffic traffic(t);
    click(t.a.form().ui.ST);
    QVERIFY(framesArrive(t.b));
    QVERIFY(traffic.quiet(t));
    click(t.a.form().ui.SToT);
    QTRY_COMPARE(buttons(t.b), u"ST stot"_s);
    click(t.a.form().ui.ST);
    QVERIFY(ticking(t.a));
    QTRY_COMPARE(buttons(t.b), u"st STOT"_s);
    QVERIFY(framesArrive(t.b));
}

void TestTennis::linkLostDuringAGame_data() {
    QTest::addColumn<bool>("guestEnds");
    QTest::newRow("the guest ends the chat") << true;
    // Unchecking the wait box drops the chat without the host's disconnect steps: the
    // tennis link's own loss stops the game there.
    QTest::newRow("the host drops the chat") << false;
}

void TestTennis::linkLostDuringAGame() {
    QFETCH(bool, guestEnds);
    Tennis t;
    QVERIFY(t.ready());
    click(t.a.form().ui.ST);
    QVERIFY(framesArrive(t.b));
    if (guestEnds)
        click(t.b.form().ui.SpeedButton2);
    else
        t.a.form().ui.FileListenItem->setChecked(false);
    QTRY_VERIFY(!ticking(t.a));
    QVERIFY(!game(t.a).TennisHost());
    QTRY_VERIFY(!t.b.form().ui.ST->isEnabled());
    QVERIFY(!ticking(t.b));
    QVERIFY(t.a.dialogs.errors().isEmpty() && t.b.dialogs.errors().isEmpty());
}

void TestTennis::refusedTennisDialShowsItsMessage() {
    // A chat listener with no tennis listener behind it.
    TestCopy guest(2);
    QTcpServer chat;
    QVERIFY(chat.listen(testAddress(1), 1030));
    guest.dialogs.queueInput(testAddress(1).toString());
    guest.form().ui.SpeedButton1->click();
    QTRY_VERIFY(guest.links().ClientSocket.isActive());
    // Tried again for a while, in case the peer is just opening its listener.
    QTRY_VERIFY_WITH_TIMEOUT(!guest.dialogs.plainMessages().isEmpty(), 10000);
    QCOMPARE(guest.dialogs.plainMessages(), QStringList{u"Ошибка соединениея"_s});
    QVERIFY(!guest.links().TCSock.isActive());
}

void TestTennis::framesGoToTheCurrentPeerOnly() {
    TestCopy host(1);
    // An earlier peer whose tennis connection outlives its chat.
    QTcpSocket oldChat, oldTennis;
    for (QTcpSocket* s : {&oldChat, &oldTennis})
        QVERIFY(s->bind(testAddress(2), 0));
    oldChat.connectToHost(host.address, 1030);
    QVERIFY(oldChat.waitForConnected(2000));
    QTRY_VERIFY(host.links().TSSock.isActive());
    oldTennis.connectToHost(host.address, 1031);
    QVERIFY(oldTennis.waitForConnected(2000));
    QTRY_COMPARE(host.links().TSSock.connectionCount(), 1);
    host.form().ui.FileListenItem->setChecked(false); // drops the chat, not the tennis link
    host.form().ui.FileListenItem->setChecked(true);

    TestCopy guest(3);
    guest.dialogs.queueInput(host.address.toString());
    guest.form().ui.SpeedButton1->click();
    QTRY_VERIFY(guest.links().TCSock.isActive());
    QTRY_COMPARE(host.links().TSSock.connectionCount(), 2);
    click(host.form().ui.ST);
    QTRY_COMPARE(buttons(guest), u"st STOT"_s);
    QVERIFY(framesArrive(guest));
    QCOMPARE(oldTennis.bytesAvailable(), 0);
}

void TestTennis::scoreStartsAtNothingOnANewConnection_data() {
    QTest::addColumn<bool>("swapped"); // the guest of the first chat accepts the second
    QTest::newRow("the same copy dials again") << false;
    QTest::newRow("the other copy dials") << true;
}

void TestTennis::scoreStartsAtNothingOnANewConnection() {
    QFETCH(bool, swapped);
    Tennis t;
    QVERIFY(t.ready());
    click(t.a.form().ui.ST);
    QVERIFY(framesArrive(t.b));
    game(t.a).court.BallTop = 90; // past the host's bat: the guest's point at the next tick
    QTRY_COMPARE(t.b.form().ui.CC->text(), u"1"_s);
    QCOMPARE(t.a.form().ui.CC->text(), u"1"_s);

    click(t.b.form().ui.SpeedButton2); // the chat ends, the score stays in view
    QTRY_VERIFY(!ticking(t.a));
    QCOMPARE(t.a.form().ui.CC->text(), u"1"_s);
    if (swapped)
        QVERIFY(TwoCopies::dial(t.a, t.b));
    else
        QVERIFY(TwoCopies::dial(t.b, t.a));
    for (TestCopy* c : {&t.a, &t.b}) {
        QTRY_COMPARE(c->form().ui.CC->text(), u"0"_s);
        QCOMPARE(c->form().ui.SC->text(), u"0"_s);
        QCOMPARE(game(*c).court.ClientScore, 0);
        QCOMPARE(game(*c).court.ServerScore, 0);
    }
}

QTEST_MAIN(TestTennis)
#include "tst_tennis.moc"
