// The socket components' behaviours that the link lifecycle relies on, on real loopback sockets.
#include "core/text.h"
#include "net/acceptpause.h"
#include "net/clientsocket.h"
#include "net/connection.h"
#include "net/serversocket.h"
#include "support/fakeresolver.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int Port = 4000;

struct Fixture {
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    net::ServerSocket server{guard};
    net::ClientSocket client{guard};
    QStringList events;

    Fixture() {
        server.setBindAddress(testAddress(1));
        server.setPort(Port);
        client.setBindAddress(testAddress(2));
        client.setHost(testAddress(1).toString());
        client.setPort(Port);
        server.onClientConnect = [this](net::Connection* c) {
            events << u"client-connect %1"_s.arg(server.holds(c));
        };
        server.onAccept = [this](net::Connection*) { events << u"accept"_s; };
        server.onClientDisconnect = [this](net::Connection* c) {
            events << u"client-disconnect %1"_s.arg(server.holds(c));
        };
        client.onConnect = [this] { events << u"connect"_s; };
        client.onDisconnect = [this] { events << u"disconnect"_s; };
    }

    bool connectBoth() {
        server.open();
        client.open();
        return QTest::qWaitFor([&] { return client.isActive() && server.connectionCount() == 1; },
                               3000);
    }
};

// Calls back for every child an object is given, for as long as the watch lives.
class ChildWatch : public QObject {
public:
    ChildWatch(QObject* watched, std::function<void()> added)
        : watched_(watched), added_(std::move(added)) {
        watched_->installEventFilter(this);
    }
    ~ChildWatch() override { watched_->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ChildAdded)
            added_();
        return false;
    }

private:
    QObject* watched_;
    std::function<void()> added_;
};

// A listener whose queue is full and never emptied: the kernel drops further SYNs, so a
// dial to it stays in its connect.
struct FullListener {
    int listener = -1;
    int filler = -1;
    explicit FullListener(quint16 port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(testAddress(1).toIPv4Address());
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 0) != 0)
            return;
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(filler);
            filler = -1;
        }
    }
    ~FullListener() {
        ::close(filler);
        ::close(listener);
    }
    bool ok() const { return filler >= 0; }
};

// Whether the system holds a TCP socket from `local` that is still trying to reach `port`.
bool dialUnderWay(const QHostAddress& local, quint16 port) {
    QFile f(u"/proc/net/tcp"_s);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Addresses are written as the machine holds them in memory, ports as numbers.
    const QByteArray from = QByteArray::number(qToBigEndian(local.toIPv4Address()), 16)
                                .toUpper()
                                .rightJustified(8, '0') +
                            ':';
    const QByteArray to = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 3 && cols[1].startsWith(from) && cols[2].endsWith(to) &&
            cols[3] == "02") // SYN_SENT
            return true;
    }
    return false;
}

// Waits until bytes lie in the socket's receive queue, without letting Qt read them.
bool bytesWaitIn(const QTcpSocket* s) {
    pollfd p{int(s->socketDescriptor()), POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
}

} // namespace

class TestSockets : public QObject {
    Q_OBJECT
private slots:
    // First: the sockets of earlier tests, still closing, would free descriptors under it.
    void anAcceptWithoutDescriptorsRestsAndRecovers();
    void listenerFailsAtOnceWhenThePortIsTaken();
    void openingAnOpenOrClosingAClosedSocketDoesNothing();
    void dialConnectsInTheBackground();
    void failedConnectRaisesTheErrorEventOnly_data();
    void failedConnectRaisesTheErrorEventOnly();
    void failedLookupGoesToTheErrorBox();
    void closingAConnectedDiallerRaisesItsDisconnectInside();
    void peerClosingTheDiallerRaisesDisconnect();
    void acceptOrderAndListKeptWhileListening();
    void peerClosingAnAcceptedConnection();
    void closingTheListenerRaisesNoClientDisconnect();
    void bytesGoOutUnchanged();
    void noConnectionMeansNoSend();
    void hostAndPortOnlyWhileClosed();
    void refusedDialIsRetriedWhenAsked();
    void aReadHandlerThatPausesSeesTheNextReadNested();
    void bytesNoHandlerTakesAreDropped_data();
    void bytesNoHandlerTakesAreDropped();
    void aShortReadLeavesTheRestForTheNextRead_data();
    void aShortReadLeavesTheRestForTheNextRead();
    void closingADiallerCallsOffItsDial();
    void ourCloseWithBytesUnreadIsNoResetForThePeer_data();
    void ourCloseWithBytesUnreadIsNoResetForThePeer();
    void peersCloseIsAnsweredByOurs_data();
    void peersCloseIsAnsweredByOurs();
    void aReaderThatDoesNotReadLeavesTheBytesToTheSystem_data();
    void aReaderThatDoesNotReadLeavesTheBytesToTheSystem();
    void endEventsComeFromTheEventLoop_data();
    void endEventsComeFromTheEventLoop();
    void aConnectionDroppedInItsOwnHandlerGoesWhenItReturns_data();
    void aConnectionDroppedInItsOwnHandlerGoesWhenItReturns();
    void theListenerClosedInsideAnAcceptHandler_data();
    void theListenerClosedInsideAnAcceptHandler();
};

void TestSockets::listenerFailsAtOnceWhenThePortIsTaken() {
    Fixture f;
    f.server.open();
    ScriptedDialogs d;
    Guard g(d);
    net::ServerSocket second(g);
    second.setBindAddress(testAddress(1));
    second.setPort(Port);
    QVERIFY_THROWS_EXCEPTION(Error, second.open());
    QVERIFY(!second.isActive());
}

void TestSockets::openingAnOpenOrClosingAClosedSocketDoesNothing() {
    Fixture f;
    f.server.close();
    f.client.close();
    QVERIFY(f.events.isEmpty());
    QVERIFY(f.connectBoth());
    QTcpServer* listening = f.server.findChild<QTcpServer*>();
    QTcpSocket* dialled = f.client.findChild<QTcpSocket*>();
    f.server.open(); // already open: the same listener, the connection stays
    f.client.open(); // already connected: no second dial
    // A second listener or dial would be a new socket, made before open() returned.
    QCOMPARE(f.server.findChildren<QTcpServer*>(), QList<QTcpServer*>{listening});
    QCOMPARE(f.client.findChildren<QTcpSocket*>(), QList<QTcpSocket*>{dialled});
    QCOMPARE(f.server.connectionCount(), 1);
    QVERIFY(f.client.isActive());
    QVERIFY(!f.client.isDialling());
    QCOMPARE(f.events.count(u"connect"_s), 1);
}

void TestSockets::dialConnectsInTheBackground() {
    Fixture f;
    f.server.open();
    f.client.open();
    QVERIFY(!f.client.isActive()); // a dial under way counts as closed
    QVERIFY(f.client.isDialling());
    QTRY_VERIFY(f.client.isActive());
    QTRY_COMPARE(f.server.connectionCount(), 1);
    QVERIFY(f.events.contains(u"connect"_s));
    QCOMPARE(f.client.peerAddress(), testAddress(1));
    QCOMPARE(f.server.connection(0)->remoteAddress(), testAddress(2).toString());
}

void TestSockets::failedConnectRaisesTheErrorEventOnly_data() {
    QTest::addColumn<bool>("hasHandler");
    QTest::addColumn<bool>("handles");
    QTest::addColumn<int>("boxes");
    QTest::newRow("handler sets the code to 0") << true << true << 0;
    QTest::newRow("handler leaves the code") << true << false << 1;
    QTest::newRow("no handler") << false << false << 1;
}

void TestSockets::failedConnectRaisesTheErrorEventOnly() {
    QFETCH(bool, hasHandler);
    QFETCH(bool, handles);
    QFETCH(int, boxes);
    Fixture f; // nothing listens
    int seenCode = -1;
    if (hasHandler)
        f.client.onError = [&](int& code) {
            seenCode = code;
            if (handles)
                code = 0;
        };
    f.client.open();
    QTRY_VERIFY(!f.client.isDialling());
    QCOMPARE(f.dialogs.errors().size(), boxes);
    if (hasHandler)
        QCOMPARE(seenCode, 10061);
    if (boxes)
        QVERIFY(f.dialogs.errors().first().contains(u"10061"_s));
    QVERIFY(f.events.isEmpty()); // neither connect nor disconnect
    QVERIFY(!f.client.isActive());
}

void TestSockets::failedLookupGoesToTheErrorBox() {
    Fixture f;
    FakeResolver names; // knows no name
    f.client.setResolver(&names);
    bool handlerRan = false;
    f.client.onError = [&](int& code) {
        handlerRan = true;
        code = 0;
    };
    f.client.setHost(u"no-such-host"_s);
    f.client.open();
    QTRY_COMPARE(f.dialogs.errors().size(), 1);
    QVERIFY(f.dialogs.errors().first().contains(u"11001"_s));
    QVERIFY(!handlerRan);
    QVERIFY(f.events.isEmpty());
    QVERIFY(!f.client.isDialling());
}

void TestSockets::closingAConnectedDiallerRaisesItsDisconnectInside() {
    Fixture f;
    QVERIFY(f.connectBoth());
    bool activeInHandler = true;
    f.client.onDisconnect = [&] {
        f.events << u"disconnect"_s;
        activeInHandler = f.client.isActive();
    };
    f.client.close();
    QCOMPARE(f.events.last(), u"disconnect"_s); // before close() returned
    QVERIFY(!activeInHandler);
    QTRY_COMPARE(f.server.connectionCount(), 0);
    QCOMPARE(f.events.last(), u"client-disconnect 1"_s);
}

void TestSockets::peerClosingTheDiallerRaisesDisconnect() {
    Fixture f;
    QVERIFY(f.connectBoth());
    f.server.connection(0)->shutDown();
    QTRY_VERIFY(!f.client.isActive());
    QCOMPARE(f.events.count(u"disconnect"_s), 1);
}

void TestSockets::acceptOrderAndListKeptWhileListening() {
    Fixture f;
    QVERIFY(f.connectBoth());
    QCOMPARE(f.events, (QStringList{u"client-connect 1"_s, u"accept"_s, u"connect"_s}));
    // Still listening: a second dialler gets in too.
    net::ClientSocket other(f.guard);
    other.setBindAddress(testAddress(3));
    other.setHost(testAddress(1).toString());
    other.setPort(Port);
    other.open();
    QTRY_COMPARE(f.server.connectionCount(), 2);
    QCOMPARE(f.server.connection(1)->remoteAddress(), testAddress(3).toString());
}

void TestSockets::peerClosingAnAcceptedConnection() {
    Fixture f;
    QVERIFY(f.connectBoth());
    f.events.clear();
    f.client.close();
    QTRY_COMPARE(f.events.size(), 2);
    // Raised while the connection was still in the list; gone afterwards.
    QCOMPARE(f.events, (QStringList{u"disconnect"_s, u"client-disconnect 1"_s}));
    QCOMPARE(f.server.connectionCount(), 0);
    QVERIFY(f.server.isActive());
}

void TestSockets::closingTheListenerRaisesNoClientDisconnect() {
    Fixture f;
    QVERIFY(f.connectBoth());
    f.events.clear();
    f.server.close();
    QCOMPARE(f.server.connectionCount(), 0);
    QTRY_VERIFY(!f.client.isActive());
    QCOMPARE(f.events, QStringList{u"disconnect"_s});
}

void TestSockets::bytesGoOutUnchanged() {
    Fixture f;
    QTcpServer raw;
    QVERIFY(raw.listen(testAddress(1), Port + 1));
    f.client.setPort(Port + 1);
    f.client.open();
    QTRY_VERIFY(f.client.isActive());
    QTRY_VERIFY(raw.hasPendingConnections());
    QTcpSocket* peer = raw.nextPendingConnection();
    // An emoji, two UTF-16 units, goes out as one '?'.
    f.client.sendText(u"Привет, ёж😀\r\n€"_s);
    const QByteArray expected("\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xE6?\r\n\x88");
    QTRY_COMPARE(peer->bytesAvailable(), qint64(expected.size()));
    QCOMPARE(peer->readAll(), expected);
    // And back: what arrives is decoded whole, nothing stripped.
    bool read = false;
    QString got;
    f.client.onRead = [&] {
        got += f.client.receiveText();
        read = true;
    };
    peer->write("\xC4\xE0!\r\n");
    QTRY_VERIFY(read);
    QCOMPARE(got, u"Да!\r\n"_s);
}

void TestSockets::noConnectionMeansNoSend() {
    Fixture f;
    f.client.sendText(u"nobody"_s); // not connected: nothing, no error
    QVERIFY(f.dialogs.errors().isEmpty());
    f.server.open();
    QVERIFY_THROWS_EXCEPTION(Error, f.server.connection(0));
}

void TestSockets::hostAndPortOnlyWhileClosed() {
    Fixture f;
    QVERIFY(f.connectBoth());
    QVERIFY_THROWS_EXCEPTION(Error, f.client.setHost(u"elsewhere"_s));
    QVERIFY_THROWS_EXCEPTION(Error, f.client.setPort(1));
    QVERIFY_THROWS_EXCEPTION(Error, f.server.setPort(1));
    QCOMPARE(f.client.port(), Port);
    f.client.close();
    f.server.close();
    f.client.setPort(Port + 5);
    f.server.setPort(Port + 5);
    QCOMPARE(f.client.port(), Port + 5);
}

void TestSockets::refusedDialIsRetriedWhenAsked() {
    Fixture f;
    f.client.setRefusedRetries(20, 50);
    int errors = 0;
    f.client.onError = [&](int& code) {
        ++errors;
        code = 0;
    };
    // Each attempt is a connection of its own.
    int dials = 0;
    ChildWatch attempts(&f.client, [&] { ++dials; });
    f.client.open();
    QTRY_VERIFY(dials >= 2); // the first attempt was refused and tried again
    f.server.open();
    QTRY_VERIFY(f.client.isActive());
    QCOMPARE(errors, 0);
}

void TestSockets::aReadHandlerThatPausesSeesTheNextReadNested() {
    Fixture f;
    QVERIFY(f.connectBoth());
    QStringList order;
    int depth = 0;
    f.server.onClientRead = [&](net::Connection* c) {
        const QString text = c->receiveText();
        order << u"%1 begins at depth %2"_s.arg(text).arg(depth);
        ++depth;
        if (text == u"first"_s) {
            f.client.sendText(u"second"_s);
            // The loop turns here, as a box or a pause keeps it turning, until the second
            // read has come and gone.
            QVERIFY(QTest::qWaitFor([&] { return order.size() == 3; }, 5000));
        }
        --depth;
        order << u"%1 ends"_s.arg(text);
    };
    f.client.sendText(u"first"_s);
    QTRY_COMPARE(order.size(), 4);
    QCOMPARE(order, (QStringList{u"first begins at depth 0"_s, u"second begins at depth 1"_s,
                                 u"second ends"_s, u"first ends"_s}));
}

void TestSockets::bytesNoHandlerTakesAreDropped_data() {
    QTest::addColumn<bool>("toDialler");
    QTest::newRow("accepted connection") << false;
    QTest::newRow("dialler") << true;
}

void TestSockets::bytesNoHandlerTakesAreDropped() {
    QFETCH(bool, toDialler);
    Fixture f; // neither side has a read handler
    QVERIFY(f.connectBoth());
    net::Connection* accepted = f.server.connection(0);
    QTcpSocket* receiver = toDialler ? f.client.findChild<QTcpSocket*>() : accepted->socket();
    QVERIFY(receiver);
    QSignalSpy arrived(receiver, &QTcpSocket::readyRead);
    if (toDialler)
        accepted->sendText(u"garbage"_s);
    else
        f.client.sendText(u"garbage"_s);
    QTRY_VERIFY(arrived.size() > 0);
    // A peer must not be able to pile bytes up where nobody reads them.
    QTRY_COMPARE(receiver->bytesAvailable(), qint64(0));
}

void TestSockets::aShortReadLeavesTheRestForTheNextRead_data() {
    bytesNoHandlerTakesAreDropped_data();
}

void TestSockets::aShortReadLeavesTheRestForTheNextRead() {
    QFETCH(bool, toDialler);
    Fixture f;
    QVERIFY(f.connectBoth());
    f.server.onClientRead = [&](net::Connection* c) { f.events << c->receiveText(4); };
    f.client.onRead = [&] { f.events << f.client.receiveText(4); };
    f.events.clear();
    // One write and the sender gone at once: nothing more comes to raise the later reads,
    // and the close waits until they have taken all.
    if (toDialler) {
        f.server.connection(0)->sendText(u"abcdefghij"_s);
        f.server.close();
    } else {
        f.client.sendText(u"abcdefghij"_s);
        f.client.close();
        f.events.clear(); // the dialler's own disconnect
    }
    const QString close = toDialler ? u"disconnect"_s : u"client-disconnect 1"_s;
    QTRY_COMPARE(f.events, (QStringList{u"abcd"_s, u"efgh"_s, u"ij"_s, close}));
}

void TestSockets::closingADiallerCallsOffItsDial() {
    Fixture f;
    FullListener full(Port + 2);
    QVERIFY(full.ok());
    f.client.setPort(Port + 2);
    f.client.open();
    QTRY_VERIFY(dialUnderWay(testAddress(2), Port + 2));
    QVERIFY(f.client.isDialling());
    f.client.close();
    QVERIFY(!f.client.isDialling());
    // Gone at once: it must not reach the peer later as a connection nobody wants.
    QVERIFY(!dialUnderWay(testAddress(2), Port + 2));
    QVERIFY(f.events.isEmpty());
}

void TestSockets::ourCloseWithBytesUnreadIsNoResetForThePeer_data() {
    bytesNoHandlerTakesAreDropped_data();
}

// Closing a socket whose received bytes nobody has read yet makes the system answer the peer
// with a reset, which the peer would show as a broken connection.
void TestSockets::ourCloseWithBytesUnreadIsNoResetForThePeer() {
    QFETCH(bool, toDialler); // the dialler closes, else the listener
    Fixture f;
    QVERIFY(f.connectBoth());
    f.events.clear();
    QTcpSocket* sender =
        toDialler ? f.server.connection(0)->socket() : f.client.findChild<QTcpSocket*>();
    QTcpSocket* closer =
        toDialler ? f.client.findChild<QTcpSocket*>() : f.server.connection(0)->socket();
    sender->write("late");
    QVERIFY(sender->flush());
    QVERIFY(bytesWaitIn(closer));
    if (toDialler)
        f.client.close();
    else
        f.server.close();
    QTRY_VERIFY(f.events.contains(toDialler ? u"client-disconnect 1"_s : u"disconnect"_s));
    QVERIFY(f.dialogs.errors().isEmpty());
}

void TestSockets::peersCloseIsAnsweredByOurs_data() {
    bytesNoHandlerTakesAreDropped_data();
}

// A side that has seen the peer's close closes too, so the peer sees it end: nothing of ours
// keeps the socket open behind the close.
void TestSockets::peersCloseIsAnsweredByOurs() {
    QFETCH(bool, toDialler); // the peer of our dialler closes, else the peer of our listener
    Fixture f;
    QTcpServer rawListener;
    QTcpSocket rawDialler;
    QTcpSocket* peer = &rawDialler;
    if (toDialler) {
        QVERIFY(rawListener.listen(testAddress(1), Port));
        f.client.open();
        QTRY_VERIFY(f.client.isActive() && rawListener.hasPendingConnections());
        peer = rawListener.nextPendingConnection();
    } else {
        f.server.open();
        QVERIFY(rawDialler.bind(testAddress(2)));
        rawDialler.connectToHost(testAddress(1), Port);
        QVERIFY(rawDialler.waitForConnected(3000));
        QTRY_COMPARE(f.server.connectionCount(), 1);
    }
    f.events.clear();
    // Only the sending half is closed, so that our answer has somewhere to arrive.
    QCOMPARE(::shutdown(int(peer->socketDescriptor()), SHUT_WR), 0);
    QTRY_COMPARE(f.events, QStringList{toDialler ? u"disconnect"_s : u"client-disconnect 1"_s});
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(f.dialogs.errors().isEmpty());
}

void TestSockets::aReaderThatDoesNotReadLeavesTheBytesToTheSystem_data() {
    bytesNoHandlerTakesAreDropped_data();
}

// A peer that sends faster than the handler reads fills no memory of ours: past a small
// buffer the bytes wait in the system and the peer waits with them; all of them arrive, in
// order, once the handler reads again.
void TestSockets::aReaderThatDoesNotReadLeavesTheBytesToTheSystem() {
    QFETCH(bool, toDialler);
    Fixture f;
    QVERIFY(f.connectBoth());
    net::Connection* accepted = f.server.connection(0);
    QTcpSocket* sender = toDialler ? accepted->socket() : f.client.findChild<QTcpSocket*>();
    QTcpSocket* receiver = toDialler ? f.client.findChild<QTcpSocket*>() : accepted->socket();
    QVERIFY(sender && receiver);
    bool reading = false;
    QByteArray got;
    auto take = [&](auto&& read) {
        if (reading)
            got += read();
    };
    f.server.onClientRead = [&](net::Connection* c) { take([c] { return c->receiveBytes(); }); };
    f.client.onRead = [&] { take([&] { return text::encode(f.client.receiveText()); }); };

    // More than the system's buffers on both ends hold.
    QByteArray flood(32 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < flood.size(); ++i)
        flood[i] = char('a' + (i * 7 + i / 4096) % 26); // read back as text unchanged
    sender->write(flood);
    const auto queuedInSystem = [receiver] {
        int n = 0;
        ::ioctl(int(receiver->socketDescriptor()), FIONREAD, &n);
        return n;
    };
    QTRY_VERIFY(receiver->bytesAvailable() >= net::Connection::ReadBufferBytes &&
                queuedInSystem() > 0);
    // Bounded: the buffer is to stay as it is, so there is nothing to wait for. Every read
    // notice is handled within a turn of the loop; 200 turns leave it ample chances to grow.
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(receiver->bytesAvailable(), net::Connection::ReadBufferBytes);
    QVERIFY(queuedInSystem() > 0);
    QVERIFY(sender->bytesToWrite() > 0);

    reading = true;
    f.server.onClientRead(accepted); // what came meanwhile raised no further read event
    if (toDialler)
        f.client.onRead();
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), flood.size(), 20000);
    QVERIFY(got == flood);
    QCOMPARE(sender->bytesToWrite(), qint64(0));
}

// An accept that finds no free descriptor leaves the connection queued and the listener
// resting, instead of trying again at once or stopping for good; once descriptors free,
// the waiting connection is taken. Every listener (the three links', the file server's)
// rests through the same net::AcceptPause.
void TestSockets::anAcceptWithoutDescriptorsRestsAndRecovers() {
    Fixture f;
    f.server.open();
    auto* listener = f.server.findChild<QTcpServer*>();
    QVERIFY(listener);
    // Not a QSignalSpy: see the peer below.
    std::vector<QAbstractSocket::SocketError> failures;
    connect(listener, &QTcpServer::acceptError,
            [&failures](QAbstractSocket::SocketError e) { failures.push_back(e); });

    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    std::vector<int> held;
    const auto release = qScopeGuard([&] {
        for (int fd : held)
            ::close(fd);
        held.clear();
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    // A low limit, so that taking every descriptor is quick.
    rlimit low = limit;
    low.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 4096);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    for (int fd; (fd = ::dup(0)) >= 0;)
        held.push_back(fd);
    QCOMPARE(errno, EMFILE);
    // One descriptor for the peer, none left for the accept.
    ::close(held.back());
    held.pop_back();
    // A plain socket: with no descriptor free, the sanitizers' own checks of a call on a
    // Qt object cannot run.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(peer >= 0);
    const auto closePeer = qScopeGuard([peer] { ::close(peer); });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    to.sin_addr.s_addr = htonl(testAddress(1).toIPv4Address());
    QCOMPARE(::connect(peer, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    for (int fd; (fd = ::dup(0)) >= 0;) // whatever the dial let go of meanwhile
        held.push_back(fd);

    QTRY_COMPARE(failures.size(), size_t(1));
    QCOMPARE(failures.front(), QAbstractSocket::SocketResourceError);
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(failures.size(), size_t(1)); // resting, not trying again at every turn of the loop
    QCOMPARE(f.server.connectionCount(), 0);

    for (int fd : held)
        ::close(fd);
    held.clear();
    QTRY_COMPARE(f.server.connectionCount(), 1);
    QCOMPARE(f.events, (QStringList{u"client-connect 1"_s, u"accept"_s}));
    QVERIFY(f.server.isActive());

    // Back to normal: the listener no longer takes "nothing more to accept" for the failure
    // it met, so the next connection is taken without another rest.
    auto* pause = listener->findChild<net::AcceptPause*>();
    QVERIFY(pause);
    QVERIFY(!pause->isResting());
    QTcpSocket later;
    QVERIFY(later.bind(testAddress(2)));
    later.connectToHost(testAddress(1), Port);
    QVERIFY(later.waitForConnected(5000));
    QTRY_COMPARE(f.server.connectionCount(), 2);
    QCOMPARE(failures.size(), size_t(1));
    QVERIFY(!pause->isResting());
}

void TestSockets::endEventsComeFromTheEventLoop_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("event");
    QTest::newRow("connected") << u"connect"_s << u"connected"_s;
    QTest::newRow("peer closes") << u"close"_s << u"closed by peer"_s;
    QTest::newRow("peer resets") << u"reset"_s << u"failed 10054"_s;
    QTest::newRow("refused") << u"refuse"_s << u"failed 10061"_s;
}

// A handler may open a box, and the box's loop may end the connection and delete its socket;
// the socket layer, still inside the signal it raised, would then write into freed memory.
// So no event of a connection comes while the socket layer's own signal is on the stack.
void TestSockets::endEventsComeFromTheEventLoop() {
    QFETCH(QString, how);
    QFETCH(QString, event);
    QTcpServer listener;
    if (how != u"refuse"_s)
        QVERIFY(listener.listen(testAddress(1), Port));
    auto* socket = new QTcpSocket;
    QVERIFY(socket->bind(testAddress(2)));
    // The socket layer's signals, bracketed: the first handler of each marks its start and the
    // last one its end, with the connection's own handlers between them.
    bool inSignal = false;
    const auto bracket = [&](bool in) {
        const auto mark = [&inSignal, in] { inSignal = in; };
        connect(socket, &QTcpSocket::connected, mark);
        connect(socket, &QTcpSocket::disconnected, mark);
        connect(socket, &QTcpSocket::errorOccurred, mark);
    };
    bracket(true);
    net::Connection c(socket);
    bracket(false);
    QStringList seen;
    const auto record = [&](const QString& what) {
        seen << what + (inSignal ? u" inside the socket's signal"_s : QString());
    };
    connect(&c, &net::Connection::connected, [&] { record(u"connected"_s); });
    connect(&c, &net::Connection::closedByPeer, [&] { record(u"closed by peer"_s); });
    connect(&c, &net::Connection::failed,
            [&](int code, const QString&) { record(u"failed %1"_s.arg(code)); });

    socket->connectToHost(testAddress(1), Port);
    if (how == u"refuse"_s) {
        QTRY_COMPARE(seen, QStringList{event});
        return;
    }
    if (how == u"connect"_s) {
        QTRY_COMPARE(seen, QStringList{event});
        return;
    }
    QTRY_COMPARE(seen.size(), 1); // connected: the row above checks how
    QTRY_VERIFY(listener.hasPendingConnections());
    QTcpSocket* peer = listener.nextPendingConnection();
    if (how == u"reset"_s) {
        const linger abortive{1, 0};
        ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                     sizeof abortive);
        peer->abort();
    } else {
        peer->disconnectFromHost();
    }
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen.last(), event);
}

void TestSockets::aConnectionDroppedInItsOwnHandlerGoesWhenItReturns_data() {
    bytesNoHandlerTakesAreDropped_data();
}

// A handler's box keeps the loop turning, and there the connection may be dropped (the peer
// dials again, the user closes the link); it lives on until the handler has returned.
void TestSockets::aConnectionDroppedInItsOwnHandlerGoesWhenItReturns() {
    QFETCH(bool, toDialler);
    Fixture f;
    QVERIFY(f.connectBoth());
    QPointer<net::Connection> c =
        toDialler ? f.client.findChild<net::Connection*>() : f.server.connection(0);
    QVERIFY(c);
    bool aliveInHandler = false;
    bool handled = false;
    const auto handler = [&] {
        c->receiveBytes();
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            if (toDialler)
                f.client.close();
            else
                f.server.close();
            // What the box's own loop would get to next.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            box.quit();
        });
        box.exec();
        aliveInHandler = !c.isNull();
        handled = true;
    };
    f.server.onClientRead = [&](net::Connection*) { handler(); };
    f.client.onRead = handler;
    if (toDialler)
        f.server.connection(0)->sendText(u"x"_s);
    else
        f.client.sendText(u"x"_s);
    QTRY_VERIFY(handled);
    QVERIFY(aliveInHandler);
    QTRY_VERIFY(c.isNull());
}

void TestSockets::theListenerClosedInsideAnAcceptHandler_data() {
    QTest::addColumn<QString>("handler");
    QTest::newRow("accept filter") << u"acceptFilter"_s;
    QTest::newRow("client connect") << u"onClientConnect"_s;
    QTest::newRow("accept") << u"onAccept"_s;
}

// A handler's box keeps the loop turning, and there the user may stop listening: the
// listener, and the connection it was taking, go while the handler still runs.
void TestSockets::theListenerClosedInsideAnAcceptHandler() {
    QFETCH(QString, handler);
    Fixture f;
    f.server.open();
    const QPointer<QTcpServer> listening = f.server.findChild<QTcpServer*>();
    bool ran = false;
    const auto closeInBox = [&] {
        ran = true;
        f.server.close();
        // What the box's own loop would get to next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    if (handler == u"acceptFilter"_s)
        f.server.acceptFilter = [&](const QHostAddress&) {
            closeInBox();
            return true;
        };
    else if (handler == u"onClientConnect"_s)
        f.server.onClientConnect = [&](net::Connection*) { closeInBox(); };
    else
        f.server.onAccept = [&](net::Connection*) { closeInBox(); };
    f.client.open();
    QTRY_VERIFY(ran);
    QVERIFY(listening.isNull());
    QVERIFY(!f.server.isActive());
    QCOMPARE(f.server.connectionCount(), 0);
    QTRY_VERIFY(!f.client.isActive() && !f.client.isDialling());
    QVERIFY(!f.events.contains(u"accept"_s));
}

QTEST_MAIN(TestSockets)
#include "tst_sockets.moc"
