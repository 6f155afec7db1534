// TLS sessions over loopback inside one process: two identities handshake and talk, a relay
// with its own certificate is refused by both ends before a byte passes, and whatever is no
// TLS 1.3 peer (garbage, an older TLS, a stall) ends the session with a clear message.
#include "core/error.h"
#include "support/testnet.h"
#include "trust/firstbytes.h"
#include "trust/pairingcode.h"
#include "trust/tlssession.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using Role = TlsSession::Role;

namespace {

// A listener that hands over bare descriptors, as a listener that peeks first would.
class DescriptorServer : public QTcpServer {
    Q_OBJECT
public:
    explicit DescriptorServer(const QHostAddress& address) {
        if (!listen(address))
            qFatal("cannot listen on %s", qPrintable(address.toString()));
    }
    QList<qintptr> descriptors;

signals:
    void accepted();

protected:
    void incomingConnection(qintptr descriptor) override {
        descriptors << descriptor;
        emit accepted();
    }
};

// A plain connection from `from` to the server, and the server's descriptor of it.
struct Plain {
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    qintptr accepted = -1;
};

Plain dial(DescriptorServer& server, const QHostAddress& from) {
    Plain p;
    const qsizetype before = server.descriptors.size();
    p.socket->bind(from);
    p.socket->connectToHost(server.serverAddress(), server.serverPort());
    if (!QTest::qWaitFor([&] {
            return p.socket->state() == QAbstractSocket::ConnectedState &&
                   server.descriptors.size() > before;
        }))
        qFatal("no loopback connection");
    p.accepted = server.descriptors.last();
    return p;
}

// Everything a session has delivered, gathered as it comes.
struct Received {
    explicit Received(TlsSession& s) {
        QObject::connect(&s, &TlsSession::readable, &s, [this, &s] { bytes += s.receive(); });
    }
    QByteArray bytes;
};

const Identity& alpha() {
    static const Identity id = Identity::generate();
    return id;
}
const Identity& beta() {
    static const Identity id = Identity::generate();
    return id;
}
const Identity& relay() {
    static const Identity id = Identity::generate();
    return id;
}

} // namespace

class TestTlsSession : public QObject {
    Q_OBJECT
private slots:
    void handshakesAndTalks_data();
    void handshakesAndTalks();
    void relayRefusedByBoth();
    void refusesNoTlsClient_data();
    void refusesNoTlsClient();
    void refusesOlderTls_data();
    void refusesOlderTls();
    void stalledHandshakeEnds();
    void refusesSocketWithUnreadBytes();
};

void TestTlsSession::handshakesAndTalks_data() {
    QTest::addColumn<bool>("clientPins");
    QTest::addColumn<bool>("serverPins");
    QTest::newRow("paired: both pin") << true << true;
    QTest::newRow("first meeting: neither pins") << false << false;
    QTest::newRow("one side paired before") << true << false;
}

void TestTlsSession::handshakesAndTalks() {
    QFETCH(bool, clientPins);
    QFETCH(bool, serverPins);
    DescriptorServer listener(testAddress(1));
    Plain plain = dial(listener, testAddress(2));
    // Nothing waits yet, and a peek does not wait for it.
    QCOMPARE(firstbytes::peek(plain.accepted), QByteArray());

    TlsSession client(Role::Client, alpha(),
                      clientPins ? std::optional(beta().fingerprint()) : std::nullopt);
    TlsSession server(Role::Server, beta(),
                      serverPins ? std::optional(alpha().fingerprint()) : std::nullopt);
    QSignalSpy clientUp(&client, &TlsSession::established);
    QSignalSpy serverUp(&server, &TlsSession::established);
    Received atClient(client);
    Received atServer(server);
    client.start(plain.socket.get());
    QCOMPARE(plain.socket->state(), QAbstractSocket::UnconnectedState);
    client.send("sent before the handshake"); // waits for it

    // The listener tells the ClientHello by a peek, which leaves it for the session.
    QTRY_COMPARE(firstbytes::classify(firstbytes::peek(plain.accepted)),
                 firstbytes::Kind::ClientHello);
    server.start(plain.accepted);
    QTRY_COMPARE(clientUp.size(), 1);
    QTRY_COMPARE(serverUp.size(), 1);
    QCOMPARE(client.socket()->sessionProtocol(), QSsl::TlsV1_3);
    QCOMPARE(client.peerFingerprint(), beta().fingerprint());
    QCOMPARE(server.peerFingerprint(), alpha().fingerprint());
    // What each end knows of the other is enough for both to work out one code.
    const QByteArray diallerNonce(pairing::NonceSize, 'd'), listenerNonce(pairing::NonceSize, 'l');
    QCOMPARE(
        pairing::code(alpha().fingerprint(), client.peerFingerprint(), diallerNonce, listenerNonce),
        pairing::code(beta().fingerprint(), server.peerFingerprint(), diallerNonce, listenerNonce));

    QTRY_COMPARE(atServer.bytes, "sent before the handshake"_ba);
    const QByteArray big(300 * 1024, 'x'); // beyond one record and the read buffer
    server.send(big);
    QTRY_COMPARE(atClient.bytes.size(), big.size());
    QCOMPARE(atClient.bytes, big);

    QSignalSpy serverClosed(&server, &TlsSession::closedByPeer);
    client.send("last words");
    client.close();
    QTRY_COMPARE(serverClosed.size(), 1);
    QCOMPARE(atServer.bytes, "sent before the handshakelast words"_ba);
    QVERIFY(server.failure().isEmpty());
}

void TestTlsSession::relayRefusedByBoth() {
    // Alpha dials what it takes for Beta; the relay answers with its own certificate and
    // dials Beta with it too, to pass bytes between the two sessions.
    DescriptorServer atBeta(testAddress(1));
    DescriptorServer atRelay(testAddress(3));
    Plain toRelay = dial(atRelay, testAddress(2));
    Plain relayToBeta = dial(atBeta, testAddress(3));

    TlsSession alphaSide(Role::Client, alpha(), beta().fingerprint());
    TlsSession relayServer(Role::Server, relay(), std::nullopt);
    TlsSession relayClient(Role::Client, relay(), std::nullopt);
    TlsSession betaSide(Role::Server, beta(), alpha().fingerprint());
    QSignalSpy alphaFailed(&alphaSide, &TlsSession::failed);
    QSignalSpy betaFailed(&betaSide, &TlsSession::failed);
    QSignalSpy alphaUp(&alphaSide, &TlsSession::established);
    QSignalSpy betaUp(&betaSide, &TlsSession::established);
    QSignalSpy betaReadable(&betaSide, &TlsSession::readable);
    QSignalSpy relayReadable(&relayServer, &TlsSession::readable);
    Received atRelayServer(relayServer);

    alphaSide.send("a secret for Beta");
    relayClient.send("a lie for Beta");
    alphaSide.start(toRelay.socket.get());
    relayServer.start(toRelay.accepted);
    relayClient.start(relayToBeta.socket.get());
    betaSide.start(relayToBeta.accepted);

    const QString refused = u"Ключ собеседника не тот, которому вы доверяете: возможно, кто-то "
                            u"встал между вами. Соединение прервано"_s;
    QTRY_COMPARE(alphaFailed.size(), 1);
    QTRY_COMPARE(betaFailed.size(), 1);
    QCOMPARE(alphaFailed.at(0).at(0).toString(), refused);
    QCOMPARE(betaFailed.at(0).at(0).toString(), refused);
    QCOMPARE(alphaSide.failure(), refused);
    // The relay hears the end of both connections, and not a byte from Alpha came through.
    QTRY_VERIFY(relayServer.socket()->state() == QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(relayClient.socket()->state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(atRelayServer.bytes, QByteArray());
    QCOMPARE(relayReadable.size(), 0);
    // Neither end took the relay for its peer, and Beta delivered nothing of its bytes.
    QCOMPARE(alphaUp.size(), 0);
    QCOMPARE(betaUp.size(), 0);
    QCOMPARE(betaReadable.size(), 0);
    QCOMPARE(betaSide.receive(), QByteArray());
    QVERIFY(alphaSide.peerFingerprint().isNull());
    QVERIFY(betaSide.peerFingerprint().isNull());
}

void TestTlsSession::refusesNoTlsClient_data() {
    QTest::addColumn<QByteArray>("bytes"); // what comes in place of a ClientHello
    QTest::addColumn<QString>("says");
    const QString notTls =
        u"Шифрованное соединение не установлено: собеседник говорит не по TLS 1.3 ("_s;
    QTest::newRow("chat text") << "Hello there, this is plain\r\n"_ba << notTls;
    QTest::newRow("a file stream") << "0005a.txt         3abc"_ba << notTls;
    QTest::newRow("an HTTP request") << "GET / HTTP/1.1\r\nHost: x\r\n\r\n"_ba << notTls;
    QTest::newRow("a ServerHello in its place")
        << "\x16\x03\x03\x00\x06\x02\x00\x00\x02\x03\x03"_ba << notTls;
    QTest::newRow("nothing, then the close")
        << QByteArray()
        << u"Шифрованное соединение не установлено: собеседник закрыл "
           u"соединение"_s;
}

void TestTlsSession::refusesNoTlsClient() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    DescriptorServer listener(testAddress(1));
    Plain plain = dial(listener, testAddress(2));
    TlsSession server(Role::Server, beta(), std::nullopt);
    QSignalSpy failed(&server, &TlsSession::failed);
    QSignalSpy up(&server, &TlsSession::established);
    server.start(plain.accepted);
    plain.socket->write(bytes);
    if (bytes.isEmpty())
        plain.socket->disconnectFromHost();
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().startsWith(says),
             qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(up.size(), 0);
    QTRY_COMPARE(plain.socket->state(), QAbstractSocket::UnconnectedState);
}

void TestTlsSession::refusesOlderTls_data() {
    QTest::addColumn<Role>("ours");
    QTest::newRow("a TLS 1.2 client") << Role::Server;
    QTest::newRow("a TLS 1.2 server") << Role::Client;
}

void TestTlsSession::refusesOlderTls() {
    QFETCH(Role, ours);
    DescriptorServer listener(testAddress(1));
    Plain plain = dial(listener, testAddress(2));
    // The older end: Qt's own socket, held to TLS 1.2 and taking whatever it is shown.
    QSslSocket older;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2);
    config.setLocalCertificate(relay().certificate());
    config.setPrivateKey(relay().key());
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    older.setSslConfiguration(config);
    TlsSession session(ours, alpha(), std::nullopt);
    QSignalSpy failed(&session, &TlsSession::failed);
    QSignalSpy up(&session, &TlsSession::established);
    QSignalSpy olderUp(&older, &QSslSocket::encrypted);
    if (ours == Role::Server) {
        QVERIFY(older.setSocketDescriptor(::dup(int(plain.socket->socketDescriptor()))));
        plain.socket->abort(); // its own descriptor only: the connection is the older socket's
        session.start(plain.accepted);
        older.startClientEncryption();
    } else {
        QVERIFY(older.setSocketDescriptor(plain.accepted));
        session.start(plain.socket.get());
        older.startServerEncryption();
    }
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().startsWith(
                 u"Шифрованное соединение не установлено: собеседник говорит не по TLS 1.3 ("_s),
             qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(up.size(), 0);
    QCOMPARE(olderUp.size(), 0);
}

void TestTlsSession::stalledHandshakeEnds() {
    DescriptorServer listener(testAddress(1));
    Plain plain = dial(listener, testAddress(2));
    TlsSession server(Role::Server, beta(), std::nullopt);
    server.setHandshakeLimit(50);
    QSignalSpy failed(&server, &TlsSession::failed);
    server.start(plain.accepted);
    plain.socket->write("\x16\x03\x01"_ba); // a ClientHello that never comes
    QVERIFY(failed.wait());
    QCOMPARE(failed.at(0).at(0).toString(),
             u"Шифрованное соединение не установлено: собеседник не ответил вовремя"_s);
    QTRY_COMPARE(plain.socket->state(), QAbstractSocket::UnconnectedState);
}

void TestTlsSession::refusesSocketWithUnreadBytes() {
    DescriptorServer listener(testAddress(1));
    Plain plain = dial(listener, testAddress(2));
    QTcpSocket serverEnd;
    QVERIFY(serverEnd.setSocketDescriptor(plain.accepted));
    serverEnd.write("classic bytes");
    QTRY_VERIFY(plain.socket->bytesAvailable() > 0);
    TlsSession client(Role::Client, alpha(), std::nullopt);
    // Those bytes came in the clear; the session would never see them.
    QVERIFY_THROWS_EXCEPTION(Error, client.start(plain.socket.get()));
    QCOMPARE(plain.socket->state(), QAbstractSocket::ConnectedState);
}

QTEST_GUILESS_MAIN(TestTlsSession)
#include "tst_tlssession.moc"
