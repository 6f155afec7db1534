// The chat link's lifecycle between two real copies: states, status texts, derived links.
#include "twocopies.h"

#include "app/statusbar.h"
#include "net/connection.h"
#include "support/fakeresolver.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegion>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Waiting = u"Ожидание соединения..."_s;
const QString Nobody = u"Нет соединения с собеседником."_s;
const QString Broken = u"Соединение разорвано"_s;

QString lastLine(const QPlainTextEdit* memo) {
    const QStringList lines = memo->toPlainText().split(u'\n');
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

class TestChatLinks : public QObject {
    Q_OBJECT
private slots:
    void startUpListensAndSetsUpTheWindow();
    void secondCopyOnTheSameAddressStillDials();
    void dialByAddressBringsUpAllLinks();
    void listenerUnchecksTheBoxWhileConnected();
    void disconnectButtonOnEachSide();
    void connectWhileConnectedEndsTheChatFirst();
    void peerClosing();
    void portCommand();
    void portCommandRefusedOrRejected_data();
    void portCommandRefusedOrRejected();
    void dialErrorLine();
    void unresolvableNameGoesToTheErrorBox();
    void dialThatCannotStart_data();
    void dialThatCannotStart();
    void dialByName();
    void connectAsListenerWithTheBoxChecked();
    void sendsThatReachNobody_data();
    void sendsThatReachNobody();
    void thirdComputerCannotTakeOverTheChat();
    void peerThatComesBackReplacesItsStaleConnections();
    void brokenConnectionIsShown_data();
    void brokenConnectionIsShown();
    void linksKeepAlive_data();
    void linksKeepAlive();
    void derivedListenersTakeOnlyTheChatPeer();
    void connectingAgainReplacesTheControlLink();
    void waitingAgainOnATakenPortStillEndsTheChat();
    void controlMessagesGoToTheNewPeerNotAnEarlierOne();
    void statusAfterTheNextCommand_data();
    void statusAfterTheNextCommand();
    void waitingOnlyWhileTheBoxIsChecked_data();
    void waitingOnlyWhileTheBoxIsChecked();
    void enterWithNoConnection_data();
    void enterWithNoConnection();
    void portsInTheStatusBarsHint();
    void boxesStandOverTheWindowTheyConcern_data();
    void boxesStandOverTheWindowTheyConcern();
    void fileReportsFollowTheRoleOfTheChatUpNow();
};

void TestChatLinks::startUpListensAndSetsUpTheWindow() {
    TestCopy a(1);
    TChatForm& f = a.form();
    QVERIFY(a.dialogs.errors().isEmpty());
    QCOMPARE(a.status(), Waiting);
    // Boxes stand over the main window when no window of the program is active.
    QCOMPARE(a.dialogs.window(), static_cast<QWidget*>(&f));
    QVERIFY(f.ui.FileListenItem->isChecked());
    QVERIFY(a.links().ServerSocket.isActive());
    QCOMPARE(a.links().BasePort(), 1030);
    QVERIFY(!f.ui.Startbtn->isEnabled());
    QVERIFY(!f.ui.ST->isEnabled());
    QVERIFY(f.ui.prt->isEnabled());
    QVERIFY(!a.files().transfer.T1.isEnabled());
    QVERIFY(a.files().isHidden());
    // Twice Memo1's 115 pixels plus 140, as an outer height (the frame takes 27).
    QCOMPARE(f.ui.Memo1->height(), 115);
    QCOMPARE(f.minimumHeight(), 2 * 115 + 140 - 27);
    QCOMPARE(f.minimumWidth(), 400 - 8);
    // The ball is a disc: its corners are cut away, its middle is kept.
    const QRegion ball = f.ui.Ball->mask();
    QVERIFY(!ball.isEmpty());
    QVERIFY(!ball.contains(QPoint(0, 0)));
    QVERIFY(!ball.contains(QPoint(8, 8)));
    QVERIFY(ball.contains(QPoint(4, 4)));
    // The gauges moved into the status bar's first two panels, keeping their places.
    QCOMPARE(f.ui.pr1->parentWidget(), static_cast<QWidget*>(f.ui.StatusBar1));
    QCOMPARE(f.ui.pr2->parentWidget(), static_cast<QWidget*>(f.ui.StatusBar1));
    QCOMPARE(f.ui.pr1->geometry(), QRect(1, 3, 57, 16));
    QCOMPARE(f.ui.pr2->geometry(), QRect(63, 3, 57, 16));
    for (int n = 0; n < 21; ++n)
        QCOMPARE(f.StickButtons[n]->geometry(), QRect(54 + 8 * n, 96, 9, 28));
}

void TestChatLinks::secondCopyOnTheSameAddressStillDials() {
    TestCopy a(1);
    TestCopy b(2);
    TestCopy second(1); // the chat port of this address is taken by a
    // The chat port at start-up, then the file port as the file window comes up.
    QCOMPARE(second.dialogs.errors().size(), 2);
    QVERIFY(second.dialogs.errors().at(0).contains(u"1030"_s));
    QVERIFY(second.dialogs.errors().at(1).contains(u"7777"_s));
    QVERIFY(second.form().ui.FileListenItem->isChecked());
    QCOMPARE(second.status(), QString());
    // The steps after the failed one were still carried out.
    QCOMPARE(second.form().minimumHeight(), 2 * 115 + 140 - 27);
    QVERIFY(!second.form().ui.Ball->mask().isEmpty());
    QCOMPARE(second.form().ui.pr2->parentWidget(),
             static_cast<QWidget*>(second.form().ui.StatusBar1));
    QVERIFY(TwoCopies::dial(second, b));
    QCOMPARE(second.status(), u"Соединено с "_s + b.address.toString());
}

void TestChatLinks::dialByAddressBringsUpAllLinks() {
    TwoCopies t;
    t.a.form().ui.Memo2->setPlainText(u"старое"_s);
    QVERIFY(t.connect());
    const QString aAddr = t.a.address.toString();
    const QString bAddr = t.b.address.toString();
    QCOMPARE(t.a.status(), u"Соединено с "_s + bAddr);
    QCOMPARE(t.b.status(), u"Соединено с "_s + aAddr);
    QCOMPARE(t.b.dialogs.shown().first().caption, u"С кем соединяемся?"_s);
    QCOMPARE(t.b.dialogs.shown().first().prompt, u"Введите имя или IP"_s);
    QVERIFY(t.a.links().ServerRole);
    QVERIFY(!t.b.links().ServerRole);
    QCOMPARE(t.a.links().TSSock.port(), 1031);
    QCOMPARE(t.a.links().RSSock.port(), 1130);
    QCOMPARE(t.b.links().TCSock.port(), 1031);
    QCOMPARE(t.b.links().RCSock.port(), 1130);
    QCOMPARE(t.a.form().ui.Memo2->toPlainText(), QString());
    for (TestCopy* c : {&t.a, &t.b}) {
        QVERIFY(c->form().ui.Startbtn->isEnabled());
        QVERIFY(c->form().ui.ST->isEnabled());
        QVERIFY(!c->form().ui.prt->isEnabled());
        QVERIFY(c->files().transfer.T1.isEnabled());
        QVERIFY(c->dialogs.errors().isEmpty());
    }
    QCOMPARE(t.a.files().transfer.peerHost(), bAddr);
    QCOMPARE(t.b.files().transfer.peerHost(), aAddr);
    // The dialling copy stopped waiting.
    QVERIFY(!t.b.form().ui.FileListenItem->isChecked());
    QVERIFY(!t.b.links().ServerSocket.isActive());
    QCOMPARE(t.b.links().lastPeerAddress(), t.a.address);
    QVERIFY(net::sameHost(t.a.links().lastPeerAddress(), t.b.address));
    // The file server takes the chat peer, and still does once the chat has ended.
    QVERIFY(t.a.files().transfer.isChatPeer(t.b.address));
    QVERIFY(!t.a.files().transfer.isChatPeer(testAddress(3)));
    t.b.form().ui.SpeedButton2->click();
    QTRY_COMPARE(t.a.links().ServerSocket.connectionCount(), 0);
    QVERIFY(t.a.files().transfer.isChatPeer(t.b.address));
    QVERIFY(t.b.files().transfer.isChatPeer(t.a.address));
}

void TestChatLinks::listenerUnchecksTheBoxWhileConnected() {
    TwoCopies t;
    QVERIFY(t.connect());
    t.a.form().ui.FileListenItem->setChecked(false);
    QCOMPARE(t.a.status(), QString());
    QVERIFY(!t.a.links().ServerSocket.isActive());
    // No disconnect steps ran on this side.
    QVERIFY(t.a.form().ui.Startbtn->isEnabled());
    QVERIFY(t.a.form().ui.ST->isEnabled());
    QVERIFY(!t.a.form().ui.prt->isEnabled());
    QVERIFY(t.a.files().transfer.T1.isEnabled());
    QVERIFY(t.a.links().ServerRole);
    // The peer was dropped and ran its own disconnect steps.
    QTRY_VERIFY(!t.b.links().ClientSocket.isActive());
    QCOMPARE(t.b.status(), Broken);
    QVERIFY(t.b.form().ui.prt->isEnabled());
    QVERIFY(!t.b.form().ui.Startbtn->isEnabled());
    QVERIFY(!t.b.links().TCSock.isActive());
}

void TestChatLinks::disconnectButtonOnEachSide() {
    {
        TwoCopies t;
        QVERIFY(t.connect());
        t.a.form().ui.SpeedButton2->click(); // the accepting side keeps its chat
        QCOMPARE(t.a.status(), Waiting);
        QVERIFY(!t.a.files().transfer.T1.isEnabled());
        QCOMPARE(t.a.links().ServerSocket.connectionCount(), 1);
        QVERIFY(t.b.links().ClientSocket.isActive());
        QVERIFY(t.a.form().ui.Startbtn->isEnabled());
    }
    {
        TwoCopies t;
        QVERIFY(t.connect());
        t.b.form().ui.SpeedButton2->click(); // the dialling side ends it and waits
        QVERIFY(!t.b.links().ClientSocket.isActive());
        QCOMPARE(t.b.status(), Waiting);
        QVERIFY(t.b.links().ServerSocket.isActive());
        QVERIFY(t.b.form().ui.FileListenItem->isChecked()); // "Ждать" says it waits
        QVERIFY(!t.b.files().transfer.T1.isEnabled());
        QVERIFY(!t.b.form().ui.Startbtn->isEnabled());
        QTRY_COMPARE(t.a.links().ServerSocket.connectionCount(), 0);
        QCOMPARE(t.a.status(), Waiting);
        QVERIFY(!t.a.form().ui.Startbtn->isEnabled());
        QVERIFY(!t.a.form().ui.ST->isEnabled());
        QVERIFY(t.a.form().ui.prt->isEnabled());
        QVERIFY(!t.a.links().TSSock.isActive());
        QVERIFY(!t.a.files().transfer.T1.isEnabled());
        // The control connection outlives the chat.
        QCOMPARE(t.a.links().RSSock.connectionCount(), 1);
        QVERIFY(t.b.links().RCSock.isActive());
    }
}

void TestChatLinks::connectWhileConnectedEndsTheChatFirst() {
    TwoCopies t;
    QVERIFY(t.connect());
    bool activeWhileAsking = true;
    t.b.dialogs.queue({false, {}, Dialogs::Answer::Cancel, [&] {
                           activeWhileAsking = t.b.links().ClientSocket.isActive();
                       }});
    t.b.form().ui.SpeedButton1->click();
    QVERIFY(!activeWhileAsking);
    QCOMPARE(t.b.status(), Broken); // the box was unchecked by the first dial
    QTRY_COMPARE(t.a.status(), Waiting);
    // An empty name ends the command after the chat has gone.
    QVERIFY(TwoCopies::dial(t.b, t.a));
    t.b.dialogs.queueInput(QString());
    t.b.form().ui.SpeedButton1->click();
    QVERIFY(!t.b.links().ClientSocket.isActive());
    QVERIFY(!t.b.links().ClientSocket.isDialling());
}

void TestChatLinks::peerClosing() {
    {
        TwoCopies t;
        QVERIFY(t.connect());
        t.b.copy.reset(); // the dialling program ends
        QTRY_COMPARE(t.a.status(), Waiting);
        QVERIFY(!t.a.form().ui.Startbtn->isEnabled());
        QVERIFY(t.a.form().ui.prt->isEnabled());
        QVERIFY(t.a.links().ServerSocket.isActive());
        QVERIFY(!t.a.files().transfer.T1.isEnabled());
    }
    TwoCopies u;
    QVERIFY(u.connect());
    QVERIFY(!u.b.form().ui.FileListenItem->isChecked());
    u.b.form().ui.FileListenItem->setChecked(true); // waiting again ends the dialled chat
    QVERIFY(!u.b.links().ClientSocket.isActive());
    QCOMPARE(u.b.status(), Waiting);
    u.b.form().ui.FileListenItem->setChecked(false);
    QTRY_COMPARE(u.a.links().ServerSocket.connectionCount(), 0);
    QVERIFY(TwoCopies::dial(u.b, u.a));
    u.a.copy.reset(); // now the accepting program ends
    QTRY_VERIFY(!u.b.links().ClientSocket.isActive());
    QCOMPARE(u.b.status(), Broken);
    QVERIFY(u.b.form().ui.prt->isEnabled());
    QVERIFY(!u.b.form().ui.ST->isEnabled());
}

void TestChatLinks::portCommand() {
    TwoCopies t;
    for (TestCopy* c : {&t.a, &t.b}) {
        c->form().ui.FileListenItem->setChecked(false);
        c->dialogs.queueInput(u"2000"_s);
        c->form().ui.prt->click();
        QCOMPARE(c->links().BasePort(), 2000);
        QCOMPARE(c->links().ClientSocket.port(), 2000);
        QCOMPARE(c->dialogs.shown().last().caption, u"Смена порта"_s);
        QCOMPARE(c->dialogs.shown().last().prompt, u"Введите номер порта"_s);
        QCOMPARE(c->dialogs.shown().last().text, QString());
    }
    t.a.form().ui.FileListenItem->setChecked(true);
    QVERIFY(t.a.links().ServerSocket.isActive());
    QCOMPARE(t.a.links().ServerSocket.port(), 2000);
    QVERIFY(t.connect());
    QCOMPARE(t.a.links().TSSock.port(), 2001);
    QCOMPARE(t.a.links().RSSock.port(), 2100);
    QCOMPARE(t.b.links().TCSock.port(), 2001);
    QCOMPARE(t.b.links().RCSock.port(), 2100);
}

void TestChatLinks::portCommandRefusedOrRejected_data() {
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("errorBox");
    QTest::newRow("while waiting, whatever was typed") << true << u"1234"_s << true << false;
    QTest::newRow("while waiting, not a number") << true << u"abc"_s << true << false;
    QTest::newRow("not a number") << false << u"abc"_s << false << true;
    QTest::newRow("empty") << false << QString() << false << true;
    QTest::newRow("out of range") << false << u"65500"_s << false << true;
}

void TestChatLinks::portCommandRefusedOrRejected() {
    QFETCH(bool, waiting);
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    QFETCH(bool, errorBox);
    TestCopy a(1);
    a.form().ui.FileListenItem->setChecked(waiting);
    a.dialogs.queueInput(typed);
    a.form().ui.prt->click();
    QCOMPARE(a.dialogs.plainMessages(),
             refused ? QStringList{u"Неудалось поменять порт. Возможно ожидается соединение или "
                                   u"оно установлено."_s}
                     : QStringList{});
    QCOMPARE(a.dialogs.errors().size(), errorBox ? 1 : 0);
    QCOMPARE(a.links().BasePort(), 1030);
    QCOMPARE(a.links().ClientSocket.port(), 1030);
}

void TestChatLinks::dialErrorLine() {
    TestCopy b(2);
    b.dialogs.queueInput(testAddress(9).toString()); // nothing listens there
    b.form().ui.SpeedButton1->click();
    QTRY_COMPARE(lastLine(b.form().ui.Memo2),
                 u"Ошибка при соединение с "_s + testAddress(9).toString());
    QVERIFY(b.dialogs.errors().isEmpty());
    QVERIFY(!b.links().ClientSocket.isActive());
    QCOMPARE(b.status(), u"Ошибка при соединение с "_s + testAddress(9).toString());
}

void TestChatLinks::unresolvableNameGoesToTheErrorBox() {
    FakeResolver names; // knows no name; outlives the copy that asks it
    TestCopy b(2);
    b.links().setResolver(&names);
    b.dialogs.queueInput(u"no-such-host"_s);
    b.form().ui.SpeedButton1->click();
    QTRY_COMPARE(b.dialogs.errors().size(), 1);
    QVERIFY(b.dialogs.errors().first().contains(u"11001"_s));
    QCOMPARE(b.form().ui.Memo2->toPlainText(), QString());
    QVERIFY(!b.links().ClientSocket.isActive());
}

void TestChatLinks::dialThatCannotStart_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("port");
    QTest::newRow("source address not on this machine") << u"192.0.2.1"_s << 1030;
    QTest::newRow("port out of range") << testAddress(2).toString() << 0;
}

void TestChatLinks::dialThatCannotStart() {
    QFETCH(QString, source);
    QFETCH(int, port);
    TestCopy b(2, false);
    b.address = QHostAddress(source);
    b.start();
    b.links().ClientSocket.setPort(port);
    b.dialogs.clear();
    b.dialogs.queueInput(testAddress(1).toString());
    b.form().ui.SpeedButton1->click();
    const QList<ScriptedDialogs::Shown> boxes = b.dialogs.shown(ScriptedDialogs::Kind::Box);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].caption, u"Tolchat Error Inform"_s);
    QCOMPARE(boxes[0].text,
             u"Соединение не может быть установлено! Удалённый компьютер не отвечает."_s);
    QCOMPARE(boxes[0].icon, Dialogs::Icon::Error);
    QCOMPARE(boxes[0].buttons, Dialogs::Buttons::Ok);
    // The wait box is unchecked all the same.
    QVERIFY(!b.form().ui.FileListenItem->isChecked());
    QVERIFY(!b.links().ServerSocket.isActive());
    QVERIFY(!b.links().ClientSocket.isDialling());
    QCOMPARE(b.status(), QString());
}

void TestChatLinks::dialByName() {
    FakeResolver names; // outlives the copies that ask it
    TestCopy a(1);
    TestCopy b(2);
    names.hosts.insert(u"Peer-A"_s, a.address);
    b.links().setResolver(&names);
    b.dialogs.queueInput(u"Peer-A"_s);
    b.form().ui.SpeedButton1->click();
    QVERIFY(QTest::qWaitFor([&] { return TwoCopies::linksStand(a, b); }, 5000));
    QCOMPARE(b.status(), u"Соединено с Peer-A"_s);
    QCOMPARE(a.status(), u"Соединено с "_s + b.address.toString());
    QCOMPARE(b.links().lastPeerAddress(), a.address);
    QVERIFY(a.dialogs.errors().isEmpty());
    QVERIFY(b.dialogs.errors().isEmpty());
}

// The accepting copy dials a third one while its chat stands: unchecking the box drops its
// peer without the disconnect steps.
void TestChatLinks::connectAsListenerWithTheBoxChecked() {
    TwoCopies t;
    TestCopy c(3);
    QVERIFY(t.connect());
    bool tennisStopped = false;
    t.a.links().hooks.stopTennis = [&] { tennisStopped = true; };
    t.a.dialogs.queueInput(c.address.toString());
    t.a.form().ui.SpeedButton1->click();
    QVERIFY(!t.a.form().ui.FileListenItem->isChecked());
    QVERIFY(!t.a.links().ServerSocket.isActive());
    QCOMPARE(t.a.status(), QString());
    QVERIFY(t.a.form().ui.Startbtn->isEnabled());
    QVERIFY(t.a.form().ui.ST->isEnabled());
    QVERIFY(!t.a.form().ui.prt->isEnabled());
    QVERIFY(t.a.files().transfer.T1.isEnabled());
    QVERIFY(t.a.links().ServerRole);
    QVERIFY(t.a.links().TSSock.isActive());
    QVERIFY(!tennisStopped);
    QTRY_VERIFY(!t.b.links().ClientSocket.isActive()); // the peer was dropped

    QVERIFY(QTest::qWaitFor([&] { return TwoCopies::linksStand(c, t.a); }, 5000));
    QCOMPARE(t.a.status(), u"Соединено с "_s + c.address.toString());
    // When that chat ends, the dialler's end of the tennis link closes before the listener's.
    bool tennisListenerOpen = false;
    t.a.links().TCSock.onDisconnect = [&] { tennisListenerOpen = t.a.links().TSSock.isActive(); };
    c.form().ui.FileListenItem->setChecked(false);
    QTRY_VERIFY(!t.a.links().ClientSocket.isActive());
    QVERIFY(tennisListenerOpen);
    QVERIFY(!t.a.links().TSSock.isActive());
    QVERIFY(tennisStopped);
}

void TestChatLinks::sendsThatReachNobody_data() {
    QTest::addColumn<bool>("fromListener"); // sent by the copy that accepted the chat
    QTest::addColumn<QString>("send");
    QTest::addColumn<bool>("fails");
    QTest::newRow("chat text, accepting copy") << true << u"chat"_s << true;
    QTest::newRow("control text, accepting copy") << true << u"control"_s << true;
    QTest::newRow("file window's report, accepting copy") << true << u"report"_s << false;
    QTest::newRow("chat text, dialling copy") << false << u"chat"_s << true;
    QTest::newRow("control text, dialling copy") << false << u"control"_s << true;
    QTest::newRow("file window's report, dialling copy") << false << u"report"_s << false;
}

void TestChatLinks::sendsThatReachNobody() {
    QFETCH(bool, fromListener);
    QFETCH(QString, send);
    QFETCH(bool, fails);
    TwoCopies t;
    QVERIFY(t.connect());
    // The chat ends and the control link goes with it.
    t.b.form().ui.SpeedButton2->click();
    t.b.links().RCSock.close();
    QTRY_COMPARE(t.a.links().ServerSocket.connectionCount(), 0);
    QTRY_COMPARE(t.a.links().RSSock.connectionCount(), 0);
    QVERIFY(t.a.links().ServerRole); // kept after the chat ended
    TestCopy& from = fromListener ? t.a : t.b;
    from.dialogs.clear();
    from.copy->guard([&] {
        if (send == u"chat"_s)
            from.links().sendChat(u"привет"_s);
        else if (send == u"control"_s)
            from.links().sendControl(u"@IsStarted"_s);
        else
            from.links().sendFileReport(u"aborted"_s);
    });
    QCOMPARE(from.dialogs.errors(), fails ? QStringList{Nobody} : QStringList{});
}

void TestChatLinks::thirdComputerCannotTakeOverTheChat() {
    TwoCopies t;
    QVERIFY(t.connect());
    t.a.form().ui.Memo2->setPlainText(u"текст"_s);
    TestCopy c(3);
    c.dialogs.queueInput(t.a.address.toString());
    c.form().ui.SpeedButton1->click();
    // The intruder's connection is closed at once; it may see a brief connect first. a
    // closes it in the same step that turns it away, so once c has seen the close, all that
    // a did about it is done.
    QTRY_VERIFY(c.dialogs.shown().size() == 1 && !c.links().ClientSocket.isDialling() &&
                !c.links().ClientSocket.isActive());
    QCOMPARE(t.a.links().ServerSocket.connectionCount(), 1);
    QCOMPARE(t.a.form().ui.Memo2->toPlainText(), u"текст"_s);
    QCOMPARE(t.a.files().transfer.peerHost(), t.b.address.toString());
    QCOMPARE(t.a.status(), u"Соединено с "_s + t.b.address.toString());
    QVERIFY(t.b.links().ClientSocket.isActive());
}

// b's program died and left its connections standing here, as if no FIN ever came; b starts
// again and dials.
void TestChatLinks::peerThatComesBackReplacesItsStaleConnections() {
    TestCopy a(1);
    QTcpSocket chat, tennis, control;
    QVERIFY(dialAsPeer(a, chat));
    QTRY_COMPARE(a.status(), u"Соединено с "_s + testAddress(2).toString());
    QVERIFY(dialAsPeer(a, tennis, 1031));
    QVERIFY(dialAsPeer(a, control, 1130));
    QTRY_VERIFY(a.links().TSSock.connectionCount() == 1 && a.links().RSSock.connectionCount() == 1);
    a.form().ui.Memo2->setPlainText(u"старое"_s);
    bool tennisStopped = false;
    a.links().hooks.stopTennis = [&] { tennisStopped = true; };

    TestCopy b(2);
    QVERIFY(TwoCopies::dial(b, a));
    QCOMPARE(a.status(), u"Соединено с "_s + b.address.toString());
    QCOMPARE(b.status(), u"Соединено с "_s + a.address.toString());
    // The stale connections were closed by a, without the disconnect steps.
    for (QTcpSocket* stale : {&chat, &tennis, &control})
        QTRY_COMPARE(stale->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!tennisStopped);
    QCOMPARE(a.links().ServerSocket.connectionCount(), 1);
    QCOMPARE(a.links().TSSock.connectionCount(), 1);
    QCOMPARE(a.links().RSSock.connectionCount(), 1);
    QVERIFY(a.files().transfer.T1.isEnabled());
    QCOMPARE(a.form().ui.Memo2->toPlainText(), QString()); // the connect steps ran
    QVERIFY(a.dialogs.errors().isEmpty());
    // Chat text flows both ways.
    b.links().sendChat(u"снова здесь"_s);
    QTRY_COMPARE(a.form().ui.Memo2->toPlainText(), u"снова здесь"_s);
    a.links().sendChat(u"привет"_s);
    QTRY_COMPARE(b.form().ui.Memo2->toPlainText(), u"привет"_s);

    // Another computer still cannot take the chat over.
    TestCopy c(3);
    c.dialogs.queueInput(a.address.toString());
    c.form().ui.SpeedButton1->click();
    QTRY_VERIFY(!c.links().ClientSocket.isDialling() && !c.links().ClientSocket.isActive());
    QCOMPARE(a.status(), u"Соединено с "_s + b.address.toString());
    QCOMPARE(a.form().ui.Memo2->toPlainText(), u"снова здесь"_s);
    QVERIFY(b.links().ClientSocket.isActive());
    b.links().sendChat(u"!"_s);
    QTRY_COMPARE(a.form().ui.Memo2->toPlainText(), u"снова здесь\n!"_s);
}

void TestChatLinks::derivedListenersTakeOnlyTheChatPeer() {
    TwoCopies t;
    QVERIFY(t.connect());
    for (int port : {1031, 1130}) {
        QTcpSocket intruder;
        QVERIFY(intruder.bind(testAddress(3), 0));
        intruder.connectToHost(t.a.address, quint16(port));
        QVERIFY(intruder.waitForConnected(2000));
        QTRY_COMPARE(intruder.state(), QAbstractSocket::UnconnectedState);
    }
    QCOMPARE(t.a.links().TSSock.connectionCount(), 1);
    QCOMPARE(t.a.links().RSSock.connectionCount(), 1);
    QVERIFY(t.a.dialogs.errors().isEmpty());
}

void TestChatLinks::brokenConnectionIsShown_data() {
    QTest::addColumn<bool>("control");    // the control link breaks, else the chat link
    QTest::addColumn<bool>("onListener"); // seen by the copy that accepted the chat
    QTest::addColumn<bool>("reset");      // the peer resets, else it closes in order
    for (bool control : {false, true})
        for (bool onListener : {true, false})
            for (bool reset : {true, false})
                QTest::addRow("%s link, %s copy, %s", control ? "control" : "chat",
                              onListener ? "accepting" : "dialling", reset ? "reset" : "closed")
                    << control << onListener << reset;
}

// The peer is a plain socket, so that it can reset as well as close.
void TestChatLinks::brokenConnectionIsShown() {
    QFETCH(bool, control);
    QFETCH(bool, onListener);
    QFETCH(bool, reset);
    TestCopy copy(onListener ? 1 : 2);
    std::optional<RawListener> listener;
    QTcpSocket chatPeer, controlPeer;
    QTcpSocket* chat = &chatPeer;
    QTcpSocket* ctl = &controlPeer;
    if (onListener) {
        QVERIFY(dialAsPeer(copy, chatPeer));
        QTRY_VERIFY(copy.links().RSSock.isActive());
        QVERIFY(dialAsPeer(copy, controlPeer, 1130));
        QTRY_COMPARE(copy.links().RSSock.connectionCount(), 1);
    } else {
        listener.emplace();
        QVERIFY(listener->listening());
        copy.dialogs.queueInput(testAddress(1).toString());
        copy.form().ui.SpeedButton1->click();
        QTRY_VERIFY(copy.links().ClientSocket.isActive() && copy.links().RCSock.isActive());
        QTRY_VERIFY(listener->chat.hasPendingConnections() &&
                    listener->control.hasPendingConnections());
        chat = listener->chat.nextPendingConnection();
        ctl = listener->control.nextPendingConnection();
    }
    QTRY_VERIFY(copy.files().transfer.T1.isEnabled());
    QTcpSocket* breaking = control ? ctl : chat;
    if (reset)
        resetConnection(*breaking);
    else
        breaking->disconnectFromHost();

    ChatLinks& l = copy.links();
    if (control) {
        QTRY_VERIFY(onListener ? l.RSSock.connectionCount() == 0 : !l.RCSock.isActive());
        QTRY_VERIFY(!copy.files().transfer.T1.isEnabled());
    } else {
        QTRY_COMPARE(copy.status(), onListener ? Waiting : Broken);
        QVERIFY(copy.form().ui.prt->isEnabled()); // the disconnect steps ran
        QVERIFY(!copy.form().ui.Startbtn->isEnabled());
    }
    const bool box = reset && (control || onListener);
    const bool line = reset && !control && !onListener;
    QCOMPARE(copy.dialogs.errors().size(), box ? 1 : 0);
    if (box)
        QVERIFY(copy.dialogs.errors().first().contains(u"10054"_s));
    QCOMPARE(copy.form().ui.Memo2->toPlainText(),
             line ? u"Ошибка при соединение с "_s + testAddress(1).toString() : QString());
}

void TestChatLinks::linksKeepAlive_data() {
    QTest::addColumn<QString>("socket");
    for (const char* name :
         {"ServerSocket", "TSSock", "RSSock", "ClientSocket", "TCSock", "RCSock"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// A peer that vanished without a word ends the link within about a minute.
void TestChatLinks::linksKeepAlive() {
    QFETCH(QString, socket);
    TwoCopies t;
    QVERIFY(t.connect());
    ChatLinks& a = t.a.links();
    ChatLinks& b = t.b.links();
    const QHash<QString, QTcpSocket*> sockets{
        {u"ServerSocket"_s, a.ServerSocket.connection(0)->socket()},
        {u"TSSock"_s, a.TSSock.connection(0)->socket()},
        {u"RSSock"_s, a.RSSock.connection(0)->socket()},
        {u"ClientSocket"_s, b.ClientSocket.findChild<QTcpSocket*>()},
        {u"TCSock"_s, b.TCSock.findChild<QTcpSocket*>()},
        {u"RCSock"_s, b.RCSock.findChild<QTcpSocket*>()},
    };
    QTcpSocket* s = sockets.value(socket);
    QVERIFY(s);
    const int fd = int(s->socketDescriptor());
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(fd, level, name, &value, &length);
        return value;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
}

void TestChatLinks::connectingAgainReplacesTheControlLink() {
    TwoCopies t;
    QVERIFY(t.connect());
    t.b.form().ui.SpeedButton2->click(); // the chat ends, the control link stays
    QTRY_COMPARE(t.a.status(), Waiting);
    QPointer<net::Connection> leftover = t.a.links().RSSock.connection(0);
    t.b.form().ui.FileListenItem->setChecked(false);
    QVERIFY(TwoCopies::dial(t.b, t.a));
    // The leftover control connection goes; the new one stands, and so does T1.
    QTRY_VERIFY(leftover.isNull());
    QCOMPARE(t.a.links().RSSock.connectionCount(), 1);
    QVERIFY(t.a.files().transfer.T1.isEnabled());
    QVERIFY(t.b.files().transfer.T1.isEnabled());
}

void TestChatLinks::waitingAgainOnATakenPortStillEndsTheChat() {
    TestCopy a(1);
    TestCopy b(2);
    TestCopy second(1); // cannot listen: a holds the chat port of this address
    QVERIFY(TwoCopies::dial(second, b));
    second.dialogs.clear();
    second.form().ui.FileListenItem->setChecked(true);
    QVERIFY(!second.links().ClientSocket.isActive());
    QVERIFY(!second.dialogs.errors().isEmpty());
    QVERIFY(second.dialogs.errors().first().contains(u"1030"_s));
    // The chat is over on this side all the same: nothing stays enabled for it.
    QVERIFY(!second.form().ui.Startbtn->isEnabled());
    QVERIFY(!second.form().ui.ST->isEnabled());
    QVERIFY(second.form().ui.prt->isEnabled());
    QVERIFY(!second.links().TCSock.isActive());
    QVERIFY(!second.links().TCSock.isDialling());
    QVERIFY(!second.files().transfer.T1.isEnabled());
    QCOMPARE(second.status(), QString());
}

void TestChatLinks::controlMessagesGoToTheNewPeerNotAnEarlierOne() {
    TestCopy a(1);
    TestCopy b(2);
    TestCopy c(3);
    // c chats with a and ends the chat; its control link to a stays up.
    QVERIFY(TwoCopies::dial(c, a));
    c.form().ui.SpeedButton2->click();
    QTRY_COMPARE(a.status(), Waiting);
    QVERIFY(c.links().RCSock.isActive());
    QVERIFY(TwoCopies::dial(b, a));
    QStringList toB, toC;
    b.links().RCSock.onRead = [&] { toB << b.links().RCSock.receiveText(); };
    c.links().RCSock.onRead = [&] { toC << c.links().RCSock.receiveText(); };
    a.links().sendControl(u"@IsStarted"_s);
    QTRY_COMPARE(toB, QStringList{u"@IsStarted"_s});
    a.links().sendFileReport(u"aborted"_s);
    QTRY_COMPARE(toB, (QStringList{u"@IsStarted"_s, u"aborted"_s}));

    // b's control link goes: T1 stops although c's remains, and nothing falls back to c.
    b.links().RCSock.close();
    QTRY_COMPARE(a.links().RSSock.connectionCount(), 1);
    QVERIFY(!a.files().transfer.T1.isEnabled());
    QVERIFY_THROWS_EXCEPTION(Error, a.links().sendControl(u"@S"_s + QString(21, u'0')));
    a.links().sendFileReport(u"aborted"_s);
    // What reached c would come before this, on the same connection.
    a.links().RSSock.connection(0)->sendText(u"end"_s);
    QTRY_COMPARE(toC, QStringList{u"end"_s});
    QCOMPARE(toB, (QStringList{u"@IsStarted"_s, u"aborted"_s}));
}

void TestChatLinks::statusAfterTheNextCommand_data() {
    QTest::addColumn<bool>("dialFailed"); // else the dialled chat was ended by the peer
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("status"); // "%1": the accepting copy's address
    const QString failed = u"Ошибка при соединение с "_s + testAddress(9).toString();
    const QString connected = u"Соединено с %1"_s;
    for (bool dialFailed : {false, true}) {
        const char* before = dialFailed ? "dial failed" : "peer went";
        const QString standing = dialFailed ? failed : Broken;
        auto row = [&](const char* command, const QString& status) {
            QTest::addRow("%s, %s", before, command)
                << dialFailed << QString::fromLatin1(command) << status;
        };
        row("nothing", standing);
        row("wait", Waiting);
        row("disconnect", Waiting);
        row("dial", connected);
        row("dial cancelled", standing);
        // The port changes, the state does not: only an error line goes.
        row("port", dialFailed ? QString() : Broken);
        row("port refused", standing);
    }
}

// The status says what happened last until the next state or the next command that works.
void TestChatLinks::statusAfterTheNextCommand() {
    QFETCH(bool, dialFailed);
    QFETCH(QString, command);
    QFETCH(QString, status);
    TwoCopies t;
    TestCopy& b = t.b;
    if (dialFailed) {
        b.dialogs.queueInput(testAddress(9).toString()); // nothing listens there
        b.form().ui.SpeedButton1->click();
        QTRY_VERIFY(!lastLine(b.form().ui.Memo2).isEmpty());
    } else {
        QVERIFY(t.connect());
        t.a.form().ui.FileListenItem->setChecked(false); // drops b
        t.a.form().ui.FileListenItem->setChecked(true);
        QTRY_VERIFY(!b.links().ClientSocket.isActive());
    }
    QVERIFY(!b.form().ui.FileListenItem->isChecked());
    b.dialogs.clear();
    if (command == u"wait"_s) {
        b.form().ui.FileListenItem->setChecked(true);
    } else if (command == u"disconnect"_s) {
        b.form().ui.SpeedButton2->click();
    } else if (command == u"dial"_s) {
        QVERIFY(TwoCopies::dial(b, t.a));
    } else if (command == u"dial cancelled"_s) {
        b.dialogs.queueCancel();
        b.form().ui.SpeedButton1->click();
    } else if (command == u"port"_s || command == u"port refused"_s) {
        b.dialogs.queueInput(command == u"port"_s ? u"2000"_s : u"abc"_s);
        b.form().ui.prt->click();
        QCOMPARE(b.links().BasePort(), command == u"port"_s ? 2000 : 1030);
        QCOMPARE(b.dialogs.errors().size(), command == u"port"_s ? 0 : 1);
    }
    QCOMPARE(b.status(), QString(status).replace(u"%1"_s, t.a.address.toString()));
}

void TestChatLinks::waitingOnlyWhileTheBoxIsChecked_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("stillConnected"); // the chat this copy accepted stays up
    QTest::newRow("idle, not waiting") << u"idle"_s << false;
    QTest::newRow("connected as dialler") << u"dialler"_s << false;
    QTest::newRow("connected as listener") << u"listener"_s << true;
    QTest::newRow("listener that stopped waiting") << u"listener, box unchecked"_s << false;
}

// "Разорвать" always leaves the copy waiting, and the wait box shows it.
void TestChatLinks::waitingOnlyWhileTheBoxIsChecked() {
    QFETCH(QString, before);
    QFETCH(bool, stillConnected);
    TwoCopies t;
    TestCopy* c = &t.a;
    if (before == u"idle"_s) {
        c->form().ui.FileListenItem->setChecked(false);
    } else {
        QVERIFY(t.connect());
        if (before == u"dialler"_s)
            c = &t.b;
        else if (before == u"listener, box unchecked"_s)
            c->form().ui.FileListenItem->setChecked(false);
    }
    c->form().ui.SpeedButton2->click();
    QCOMPARE(c->status(), Waiting);
    QVERIFY(c->form().ui.FileListenItem->isChecked());
    QVERIFY(c->links().ServerSocket.isActive());
    QCOMPARE(c->links().ServerSocket.connectionCount(), stillConnected ? 1 : 0);
    QVERIFY(c->dialogs.errors().isEmpty());
    // Unchecking the box now stops the waiting, as it says.
    c->form().ui.FileListenItem->setChecked(false);
    QVERIFY(!c->links().ServerSocket.isActive());
    QCOMPARE(c->status(), QString());
}

void TestChatLinks::enterWithNoConnection_data() {
    QTest::addColumn<bool>("everConnected");
    QTest::addColumn<bool>("accepted"); // the copy accepted the chat, else it dialled
    QTest::newRow("never connected") << false << false;
    QTest::newRow("dialling copy whose peer went") << true << false;
    QTest::newRow("accepting copy whose peer went") << true << true;
}

// Enter in Memo1 with nobody at the other end says so on either side.
void TestChatLinks::enterWithNoConnection() {
    QFETCH(bool, everConnected);
    QFETCH(bool, accepted);
    TwoCopies t;
    TestCopy& c = accepted ? t.a : t.b;
    if (everConnected) {
        QVERIFY(t.connect());
        (accepted ? t.b : t.a).copy.reset();
        QTRY_VERIFY(accepted ? c.links().ServerSocket.connectionCount() == 0
                             : !c.links().ClientSocket.isActive());
    }
    c.form().ui.Memo1->setPlainText(u"привет"_s);
    c.form().ui.Memo1->moveCursor(QTextCursor::End);
    QTest::keyClick(c.form().ui.Memo1, Qt::Key_Return);
    QCOMPARE(c.dialogs.errors(), QStringList{Nobody});
}

void TestChatLinks::portsInTheStatusBarsHint() {
    TestCopy a(1);
    StatusBar* bar = a.form().ui.StatusBar1;
    QCOMPARE(bar->toolTip(),
             u"Порт соединения 1030 (теннис 1031, управление 1130, возможности 1131)."_s);
    // The panels pass the hint on to the bar rather than hiding it with their own.
    for (QWidget* panel :
         {static_cast<QWidget*>(bar->text()), static_cast<QWidget*>(a.form().ui.pr1),
          static_cast<QWidget*>(a.form().ui.pr2)})
        QCOMPARE(panel->toolTip(), QString());
    a.form().ui.FileListenItem->setChecked(false);
    a.dialogs.queueInput(u"2000"_s);
    a.form().ui.prt->click();
    QCOMPARE(bar->toolTip(),
             u"Порт соединения 2000 (теннис 2001, управление 2100, возможности 2101)."_s);
    // A port that was refused leaves the hint as it was.
    a.form().ui.FileListenItem->setChecked(true);
    a.dialogs.queueInput(u"3000"_s);
    a.form().ui.prt->click();
    QCOMPARE(bar->toolTip(),
             u"Порт соединения 2000 (теннис 2001, управление 2100, возможности 2101)."_s);
}

void TestChatLinks::boxesStandOverTheWindowTheyConcern_data() {
    QTest::addColumn<QString>("fromPeer"); // the control text that opens the box
    QTest::addColumn<bool>("fileWindowShown");
    QTest::addColumn<bool>("overFileWindow");
    QTest::newRow("file window's box, window shown") << u"aborted"_s << true << true;
    QTest::newRow("file window's box, window hidden") << u"aborted"_s << false << false;
    QTest::newRow("main window's box, file window shown") << u"@Victory"_s << true << false;
}

void TestChatLinks::boxesStandOverTheWindowTheyConcern() {
    QFETCH(QString, fromPeer);
    QFETCH(bool, fileWindowShown);
    QFETCH(bool, overFileWindow);
    TwoCopies t;
    QVERIFY(t.connect());
    t.a.files().setVisible(fileWindowShown);
    QWidget* over = nullptr;
    t.a.dialogs.onShow = [&](const ScriptedDialogs::Shown&) { over = t.a.dialogs.window(); };
    t.b.links().sendControl(fromPeer);
    QTRY_VERIFY(over);
    QCOMPARE(over, overFileWindow ? static_cast<QWidget*>(&t.a.files())
                                  : static_cast<QWidget*>(&t.a.form()));
    // Once the box is closed, the copy's boxes go back to the main window.
    QCOMPARE(t.a.dialogs.window(), static_cast<QWidget*>(&t.a.form()));
}

// a accepted a chat from b, so its control listener still holds b's connection; then a
// dials c. The file window's reports go to c, the peer of the chat that is up now.
void TestChatLinks::fileReportsFollowTheRoleOfTheChatUpNow() {
    TestCopy a(1);
    TestCopy b(2);
    TestCopy c(3);
    QVERIFY(TwoCopies::dial(b, a));
    QVERIFY(TwoCopies::dial(a, c));
    QTRY_VERIFY(!b.links().ClientSocket.isActive());
    QCOMPARE(a.links().RSSock.connectionCount(), 1); // b's, left from the earlier chat
    QVERIFY(a.links().RSSock.isActive());
    QStringList toB;
    b.links().RCSock.onRead = [&] { toB << b.links().RCSock.receiveText(); };

    // A report of a send under way, as the file window's timer sends it.
    a.links().sendFileReport(u"plan.txt\r\n5\r\n10\r\n"_s);
    QTRY_COMPARE(c.files().ui.LName->text(), u"Получается файл plan.txt"_s);
    // What reached b would come before this, on the same connection.
    a.links().RSSock.connection(0)->sendText(u"end"_s);
    QTRY_COMPARE(toB, QStringList{u"end"_s});
}

QTEST_MAIN(TestChatLinks)
#include "tst_chatlinks.moc"
