// The capability channel between two copies: it follows the chat link, agrees on what both
// sides can do, and leaves everything as it was with a classic or a hostile peer.
#include "twocopies.h"

#include "app/statusbar.h"
#include "control/capabilitychannel.h"
#include "control/hello.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QString hint(const TestCopy& c) {
    return c.form().ui.StatusBar1->toolTip();
}

QString ports(int base) {
    return u"Порт соединения %1 (теннис %2, управление %3, возможности %4)."_s.arg(base)
        .arg(base + 1)
        .arg(base + 100)
        .arg(base + 101);
}

const QString Classic = ports(1030) + u" На связи классический собеседник."_s;

QString tolchatPeer(int base = 1030) {
    return ports(base) + u" На связи Tolchat "_s + hello::ours().release + u"."_s;
}

// Whatever the channel did, the chat link stands and carries text both ways.
bool chatStillWorks(TestCopy& copy, QTcpSocket& peer) {
    copy.links().sendChat(u"ещё здесь"_s);
    if (!QTest::qWaitFor([&] { return peer.bytesAvailable() >= 9; }, 5000))
        return false;
    peer.readAll();
    peer.write("\xee\xea"); // "ок"
    return QTest::qWaitFor([&] { return copy.form().ui.Memo2->toPlainText().endsWith(u"ок"_s); },
                           5000);
}

} // namespace

class TestCapabilityChannel : public QObject {
    Q_OBJECT
private slots:
    void twoCopiesAgreeAndSayWhoThePeerIs();
    void channelMovesWithThePortAndEndsWithTheChat();
    void classicListenerIsNoError_data();
    void classicListenerIsNoError();
    void hostileChannelPeerLeavesTheClassicLinks_data();
    void hostileChannelPeerLeavesTheClassicLinks();
};

void TestCapabilityChannel::twoCopiesAgreeAndSayWhoThePeerIs() {
    TwoCopies t;
    QCOMPARE(hint(t.a), ports(1030));
    QVERIFY(t.connect());
    QTRY_VERIFY(t.a.form().channel->isAgreed() && t.b.form().channel->isAgreed());
    QVERIFY(t.a.form().channel->has(hello::Digest));
    QVERIFY(t.b.form().channel->has(hello::Digest));
    QVERIFY(QRegularExpression(u"^\\d+\\.\\d+$"_s).match(hello::ours().release).hasMatch());
    QCOMPARE(hint(t.a), tolchatPeer());
    QCOMPARE(hint(t.b), tolchatPeer());
    QCOMPARE(t.a.links().ChannelServer.port(), 1131);
    QCOMPARE(t.a.links().ChannelServer.connectionCount(), 1);
    QVERIFY(t.b.links().ChannelClient.isActive());
    QVERIFY(t.a.dialogs.errors().isEmpty());
    QVERIFY(t.b.dialogs.errors().isEmpty());
}

void TestCapabilityChannel::channelMovesWithThePortAndEndsWithTheChat() {
    TwoCopies t;
    for (TestCopy* c : {&t.a, &t.b}) {
        c->form().ui.FileListenItem->setChecked(false);
        c->dialogs.queueInput(u"2000"_s);
        c->form().ui.prt->click();
        QCOMPARE(hint(*c), ports(2000));
    }
    t.a.form().ui.FileListenItem->setChecked(true);
    QVERIFY(t.connect());
    QTRY_VERIFY(t.a.form().channel->isAgreed() && t.b.form().channel->isAgreed());
    QCOMPARE(t.a.links().ChannelServer.port(), 2101);
    QCOMPARE(t.b.links().ChannelClient.port(), 2101);
    QCOMPARE(hint(t.b), tolchatPeer(2000));

    // Either side ending the chat ends the channel on both.
    t.b.form().ui.SpeedButton2->click();
    QTRY_VERIFY(!t.b.links().ChannelClient.isActive());
    QTRY_VERIFY(!t.a.links().ChannelServer.isActive());
    QTRY_VERIFY(!t.a.form().channel->isAgreed() && !t.b.form().channel->isAgreed());
    QCOMPARE(hint(t.a), ports(2000));
    QCOMPARE(hint(t.b), ports(2000));
}

void TestCapabilityChannel::classicListenerIsNoError_data() {
    QTest::addColumn<bool>("silentPort");
    QTest::newRow("channel port refused") << false;
    QTest::newRow("channel port silent") << true;
}

// A classic peer has no listener above its control port, or one that never speaks; the copy
// that dials it says nothing of it anywhere and goes on as a classic copy.
void TestCapabilityChannel::classicListenerIsNoError() {
    QFETCH(bool, silentPort);
    TestCopy b(2);
    b.form().channel->helloTimeoutMs = 300;
    RawListener peer(1);
    QVERIFY(peer.listening());
    QTcpServer silent;
    QList<QTcpSocket*> silentTaken;
    if (silentPort) {
        QVERIFY(silent.listen(testAddress(1), 1131));
        connect(&silent, &QTcpServer::newConnection, this,
                [&] { silentTaken << silent.nextPendingConnection(); });
    }
    // The dial's last word: the refusal after its retries, or our own close after the wait.
    bool givenUp = false;
    b.links().ChannelClient.onError = [&, next = b.links().ChannelClient.onError](int& code) {
        givenUp = true;
        if (next)
            next(code);
    };
    b.form().channel->onLost = [&, next = b.form().channel->onLost] {
        givenUp = true;
        next();
    };
    b.dialogs.queueInput(testAddress(1).toString());
    b.form().ui.SpeedButton1->click();
    QTRY_VERIFY_WITH_TIMEOUT(givenUp, 5000);
    if (silentPort) {
        QCOMPARE(silentTaken.size(), 1);
        // Our hello went out; the silence after it closed the channel from our side.
        QTRY_COMPARE(silentTaken.first()->state(), QAbstractSocket::UnconnectedState);
    }
    QVERIFY(b.links().ClientSocket.isActive());
    QCOMPARE(b.status(), u"Соединено с "_s + testAddress(1).toString());
    QCOMPARE(b.form().ui.Memo2->toPlainText(), QString());
    QVERIFY(b.dialogs.errors().isEmpty());
    QVERIFY(b.dialogs.shown().size() == 1); // the connect dialog alone
    QCOMPARE(hint(b), Classic);
}

void TestCapabilityChannel::hostileChannelPeerLeavesTheClassicLinks_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("agreed");
    QTest::newRow("our own hello") << hello::encode(hello::ours()) << 2 << true;
    QTest::newRow("a later version that still speaks ours")
        << "TOLCHAT 1-7 7.3 teleport digest\n"_ba << 2 << true;
    QTest::newRow("garbage") << "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"_ba << 2 << false;
    QByteArray oversize = "TOLCHAT 1"_ba;
    for (int i = 0; i < 20; ++i)
        oversize += " x" + QByteArray::number(i).rightJustified(15, '0');
    QTest::newRow("oversize hello") << oversize + "\n" << 2 << false;
    QTest::newRow("no common ground") << "TOLCHAT 2-3 digest\n"_ba << 2 << false;
    QTest::newRow("slow hello, never whole") << "TOLCHAT 1 dig"_ba << 2 << false;
    QTest::newRow("foreign computer") << hello::encode(hello::ours()) << 3 << false;
    QTest::newRow("sound hello, then a frame that is not one")
        << hello::encode(hello::ours()) + "DIGEST 3\nabc" << 2 << false;
}

// Against the copy that accepted the chat: a channel peer that breaks the rules is closed and
// the peer counts as classic; the chat stands and nobody is told of an error.
void TestCapabilityChannel::hostileChannelPeerLeavesTheClassicLinks() {
    QFETCH(QByteArray, sent);
    QFETCH(int, from);
    QFETCH(bool, agreed);
    TestCopy a(1);
    a.form().channel->helloTimeoutMs = 300;
    QTcpSocket chat;
    QVERIFY(dialAsPeer(a, chat));
    QTRY_VERIFY(a.links().ChannelServer.isActive());
    QTcpSocket channel;
    QVERIFY(dialAsPeer(a, channel, 1131, from));
    channel.write(sent);
    if (agreed) {
        QTRY_VERIFY(a.form().channel->isAgreed());
        QTRY_VERIFY(channel.bytesAvailable() > 0);
        QCOMPARE(channel.readAll(), hello::encode(hello::ours()));
        QCOMPARE(hint(a), ports(1030) + u" На связи Tolchat "_s +
                              QString::fromLatin1(sent.split(' ').at(2)) + u"."_s);
    } else {
        QTRY_COMPARE(channel.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!a.form().channel->isAgreed());
        QCOMPARE(hint(a), Classic);
    }
    QVERIFY(chatStillWorks(a, chat));
    QCOMPARE(a.links().ServerSocket.connectionCount(), 1);
    QVERIFY(a.dialogs.errors().isEmpty());
    QVERIFY(a.dialogs.shown().isEmpty());
}

QTEST_MAIN(TestCapabilityChannel)
#include "tst_capabilitychannel.moc"
