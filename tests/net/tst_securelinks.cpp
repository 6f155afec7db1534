// The socket components under a LinkSecurity: which connections a listener holds for their
// first byte and which it takes untouched, and a link that goes under TLS in place of its plain
// connection without an event, or fails with a message.
#include "net/clientsocket.h"
#include "net/connection.h"
#include "net/hostaddress.h"
#include "net/linksecurity.h"
#include "net/serversocket.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"
#include "trust/identity.h"
#include "trust/tlssession.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int Port = 4100;

// One side's security: its own identity, the peer it requires TLS of, the key it expects.
struct FakeSecurity : net::LinkSecurity {
    Identity identity = Identity::generate();
    QHostAddress securedPeer;
    Fingerprint expected;

    QSslSocket* newSocket() const override {
        auto* s = new QSslSocket;
        s->setSslConfiguration(TlsSession::configuration(identity));
        return s;
    }
    bool requiredFrom(const QHostAddress& peer) const override {
        return !securedPeer.isNull() && net::sameHost(securedPeer, peer);
    }
    QString judge(const QHostAddress&, const QSslCertificate& certificate) const override {
        return Fingerprint::of(certificate) == expected ? QString() : u"чужой ключ"_s;
    }
};

struct Fixture {
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    FakeSecurity listenerSide, diallerSide;
    net::ServerSocket server{guard};
    net::ClientSocket client{guard};
    int accepted = 0, serverSecured = 0, clientSecured = 0, clientEnded = 0;
    QByteArray serverRead;

    Fixture() {
        listenerSide.expected = diallerSide.identity.fingerprint();
        diallerSide.expected = listenerSide.identity.fingerprint();
        server.setBindAddress(testAddress(1));
        server.setPort(Port);
        server.setSecurity(&listenerSide);
        server.onClientConnect = [this](net::Connection*) { ++accepted; };
        server.onSecured = [this](net::Connection*) { ++serverSecured; };
        server.onClientRead = [this](net::Connection* c) { serverRead += c->receiveBytes(); };
        server.open();
        client.setBindAddress(testAddress(2));
        client.setHost(testAddress(1).toString());
        client.setPort(Port);
        client.setSecurity(&diallerSide);
        client.onSecured = [this] { ++clientSecured; };
        client.onDisconnect = [this] { ++clientEnded; };
    }
    // The peer at .2 is dialled plain, then the listener requires TLS of it.
    bool plainThenRequired() {
        client.open();
        if (!QTest::qWaitFor([&] { return client.isActive() && accepted == 1; }, 5000))
            return false;
        listenerSide.securedPeer = testAddress(2);
        diallerSide.securedPeer = testAddress(1);
        return true;
    }
};

bool rawFrom(int host, QTcpSocket& raw) {
    return raw.bind(testAddress(host)) &&
           (raw.connectToHost(testAddress(1), Port), raw.waitForConnected(5000));
}

} // namespace

class TestSecureLinks : public QObject {
    Q_OBJECT
private slots:
    void anotherPeersBytesAreTakenUntouched();
    void plainBytesFromASecuredPeerAreClosed();
    void upgradeReplacesThePlainConnectionSilently();
    void upgradeWithTheWrongKeyEndsTheLinkWithAMessage();
};

void TestSecureLinks::anotherPeersBytesAreTakenUntouched() {
    Fixture f;
    f.listenerSide.securedPeer = testAddress(2);
    QTcpSocket raw;
    QVERIFY(rawFrom(3, raw));
    // A classic peer's stream may begin with anything but 0x16; this one begins with text.
    raw.write("\xcf\xf0\xe8\xe2\xe5\xf2");
    QTRY_COMPARE(f.accepted, 1);
    QTRY_COMPARE(f.serverRead, "\xcf\xf0\xe8\xe2\xe5\xf2"_ba);
    QCOMPARE(f.serverSecured, 0);
}

void TestSecureLinks::plainBytesFromASecuredPeerAreClosed() {
    Fixture f;
    f.listenerSide.securedPeer = testAddress(2);
    QTcpSocket raw;
    QVERIFY(rawFrom(2, raw));
    raw.write("plain after the agreement");
    QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(f.accepted, 0);
    QCOMPARE(f.server.connectionCount(), 0);
    QVERIFY(f.serverRead.isEmpty());
}

void TestSecureLinks::upgradeReplacesThePlainConnectionSilently() {
    Fixture f;
    QVERIFY(f.plainThenRequired());
    QVERIFY(!f.client.connection()->isEncrypted());
    f.client.upgrade();
    QTRY_COMPARE(f.clientSecured, 1);
    QTRY_COMPARE(f.serverSecured, 1);
    QCOMPARE(f.accepted, 1); // no second connect event
    QCOMPARE(f.clientEnded, 0);
    QCOMPARE(f.server.connectionCount(), 1);
    QVERIFY(f.server.connection(0)->isEncrypted());
    QVERIFY(f.client.connection()->isEncrypted());
    f.client.sendText(u"зашифровано"_s);
    QTRY_COMPARE(f.serverRead, "\xe7\xe0\xf8\xe8\xf4\xf0\xee\xe2\xe0\xed\xee"_ba);
    // The plain connection the dialler kept quiet is gone once the listener closed it.
    QTRY_COMPARE(f.client.findChildren<net::Connection*>().size(), 1);
    QVERIFY(f.dialogs.errors().isEmpty());
}

void TestSecureLinks::upgradeWithTheWrongKeyEndsTheLinkWithAMessage() {
    Fixture f;
    QVERIFY(f.plainThenRequired());
    f.listenerSide.expected = Identity::generate().fingerprint();
    f.client.upgrade();
    QTRY_VERIFY(!f.dialogs.errors().filter(u"чужой ключ"_s).isEmpty());
    // The dialler's side of a TLS 1.3 handshake ends first, so it may have taken the new
    // connection; the listener's refusal then ends its link, and nothing went on plain.
    QTRY_COMPARE(f.clientEnded, 1);
    QVERIFY(!f.client.isActive());
    QCOMPARE(f.serverSecured, 0);
    QVERIFY(f.serverRead.isEmpty());
}

QTEST_MAIN(TestSecureLinks)
#include "tst_securelinks.moc"
