// The pairing exchange: both roles against codes and messages worked out apart from this code
// (Python's hashlib over the grammars of pairingexchange.h and pairingcode.h), whole and cut
// into single bytes; every message that is wrong, out of turn or late refused at the byte that
// shows it; and one exchange over two real TLS sessions on loopback, where a relay that passes
// the exchange through with its own certificate leaves the two users with different codes.
#include "core/error.h"
#include "support/testnet.h"
#include "trust/pairingexchange.h"
#include "trust/tlssession.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using Role = PairingExchange::Role;
using Fault = PairingExchange::Fault;
using State = PairingExchange::State;
using pairing::Kind;

Q_DECLARE_METATYPE(PairingExchange::Role)
Q_DECLARE_METATYPE(PairingExchange::Fault)

namespace {

Fingerprint fp(const char* hex) {
    const auto f = Fingerprint::fromHex(QByteArrayView(hex));
    if (!f)
        qFatal("bad fixture %s", hex);
    return *f;
}

const Fingerprint A = fp("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
const Fingerprint B = fp("3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");

// The nonces 00 01 .. 1f and 20 21 .. 3f.
QByteArray counting(int from) {
    QByteArray n;
    for (int i = 0; i < pairing::NonceSize; ++i)
        n += char(from + i);
    return n;
}
const QByteArray N1 = counting(0x00);
const QByteArray N2 = counting(0x20);

// Feeds `stream` to `ex` whole, or one byte at a time, and returns all it answered; `left`
// gets what it did not take.
QByteArray feedAll(PairingExchange& ex, const QByteArray& stream, bool byteByByte,
                   QByteArray* left = nullptr) {
    QByteArray replies;
    QByteArray rest;
    if (!byteByByte) {
        QByteArrayView view(stream);
        replies += ex.feed(view);
        rest = view.toByteArray();
    } else {
        for (qsizetype i = 0; i < stream.size(); ++i) {
            QByteArrayView one = QByteArrayView(stream).sliced(i, 1);
            replies += ex.feed(one);
            if (!one.isEmpty()) {
                rest = stream.sliced(i);
                break;
            }
        }
    }
    if (left)
        *left = rest;
    return replies;
}

} // namespace

class TestPairingExchange : public QObject {
    Q_OBJECT
private slots:
    void bothRolesReachTheCode_data();
    void bothRolesReachTheCode();
    void leavesWhatFollowsTheExchange();
    void noncesAreFreshAndCommitted();
    void refusesWrongMessages_data();
    void refusesWrongMessages();
    void lateMessagesRefused();
    void refusesBadNonceAndFingerprint();
    void overTlsSessions();
    void relayMakesTheCodesDiffer();
};

void TestPairingExchange::bothRolesReachTheCode_data() {
    QTest::addColumn<Fingerprint>("dialler");
    QTest::addColumn<Fingerprint>("listener");
    QTest::addColumn<QByteArray>("diallerNonce");
    QTest::addColumn<QByteArray>("listenerNonce");
    QTest::addColumn<QByteArray>("commitHex"); // the commit message on the wire
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("byteByByte");
    const QByteArray commitN1 =
        "5450010120"
        "77d51768776edc29989504461ff60971caf862b70130a8cbe0a4b5cc8bbcfacb"_ba;
    const QByteArray commitZeros =
        "5450010120"
        "435dc60daddceb343100fc4586ecffe3bca5271508b5204ded7a426a4014522e"_ba;
    for (const bool cut : {false, true}) {
        const char* how = cut ? ", byte by byte" : "";
        QTest::addRow("A dials B%s", how) << A << B << N1 << N2 << commitN1 << u"101903"_s << cut;
        // The fingerprints are sorted, so the code does not say who dialled...
        QTest::addRow("B dials A%s", how) << B << A << N1 << N2 << commitN1 << u"101903"_s << cut;
        // ...but the nonces go by role.
        QTest::addRow("nonces the other way%s", how)
            << A << B << N2 << N1
            << "5450010120"
               "a1affc9261872f6aeccde5f6ac79cac33c53e05679b7c91e0e8d7772a600b7a2"_ba
            << u"439771"_s << cut;
        QTest::addRow("nonces all zero%s", how)
            << A << B << QByteArray(pairing::NonceSize, 0) << QByteArray(pairing::NonceSize, 0)
            << commitZeros << u"902781"_s << cut;
        QTest::addRow("leading zeros kept%s", how)
            << A << B << N1 << QByteArray(pairing::NonceSize - 1, 0).append(char(116)) << commitN1
            << u"000740"_s << cut;
    }
}

void TestPairingExchange::bothRolesReachTheCode() {
    QFETCH(Fingerprint, dialler);
    QFETCH(Fingerprint, listener);
    QFETCH(QByteArray, diallerNonce);
    QFETCH(QByteArray, listenerNonce);
    QFETCH(QByteArray, commitHex);
    QFETCH(QString, code);
    QFETCH(bool, byteByByte);
    PairingExchange d(Role::Dialler, dialler, listener, diallerNonce);
    PairingExchange l(Role::Listener, listener, dialler, listenerNonce);
    QCOMPARE(l.start(), QByteArray()); // the listener speaks only when spoken to

    const QByteArray commit = d.start();
    QCOMPARE(commit.toHex(), commitHex);
    QCOMPARE(d.start(), QByteArray()); // once only
    const QByteArray nonce = feedAll(l, commit, byteByByte);
    QCOMPARE(nonce, QByteArray("TP\x01\x02\x20"_ba + listenerNonce));
    QCOMPARE(l.state(), State::Running);
    QCOMPARE(l.code(), QString());

    const QByteArray reveal = feedAll(d, nonce, byteByByte);
    QCOMPARE(reveal, QByteArray("TP\x01\x03\x20"_ba + diallerNonce));
    QCOMPARE(d.state(), State::Done);
    QCOMPARE(d.code(), code);

    QCOMPARE(feedAll(l, reveal, byteByByte), QByteArray());
    QCOMPARE(l.state(), State::Done);
    QCOMPARE(l.code(), code);
    QCOMPARE(l.fault(), Fault::None);
    QCOMPARE(l.failure(), QString());
    l.expire(); // too late to matter
    QCOMPARE(l.state(), State::Done);
    QCOMPARE(l.code(), code);
}

void TestPairingExchange::leavesWhatFollowsTheExchange() {
    // The dialler may go on with the session's next bytes right behind its reveal, and the
    // listener's nonce may come with more behind it: neither side takes them.
    PairingExchange d(Role::Dialler, A, B, N1);
    PairingExchange l(Role::Listener, B, A, N2);
    QByteArrayView toListener;
    const QByteArray commit = d.start();
    toListener = commit;
    const QByteArray nonceAndMore = QByteArray(l.feed(toListener) + "next");
    QVERIFY(toListener.isEmpty());
    QByteArrayView toDialler(nonceAndMore);
    const QByteArray revealAndMore = QByteArray(d.feed(toDialler) + "the chat");
    QCOMPARE(toDialler.toByteArray(), "next"_ba);
    QCOMPARE(d.feed(toDialler), QByteArray()); // done: takes nothing more
    QCOMPARE(toDialler.toByteArray(), "next"_ba);
    toListener = revealAndMore;
    QCOMPARE(l.feed(toListener), QByteArray());
    QCOMPARE(toListener.toByteArray(), "the chat"_ba);
    QCOMPARE(l.state(), State::Done);
    QCOMPARE(l.code(), d.code());
}

void TestPairingExchange::noncesAreFreshAndCommitted() {
    PairingExchange first(Role::Dialler, A, B);
    PairingExchange second(Role::Dialler, A, B);
    PairingExchange listener(Role::Listener, B, A);
    QCOMPARE(first.nonce().size(), pairing::NonceSize);
    QVERIFY(first.nonce() != second.nonce());
    QVERIFY(first.nonce() != listener.nonce());
    QVERIFY(first.nonce() != QByteArray(pairing::NonceSize, 0));
    // On the wire only the commitment, never the nonce, until the listener has answered.
    const QByteArray commit = first.start();
    QCOMPARE(commit, pairing::encode(Kind::Commit, pairing::commitment(first.nonce())));
    QVERIFY(!commit.contains(first.nonce()));
}

void TestPairingExchange::refusesWrongMessages_data() {
    // What the peer sends after the dialler has committed (to a dialler) or from the start (to
    // a listener); "tail" follows it, to show nothing is taken past the byte that tells.
    QTest::addColumn<Role>("role");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("tellsAt"); // the offset of the byte that shows the fault
    QTest::addColumn<Fault>("fault");
    const QByteArray commit = pairing::encode(Kind::Commit, pairing::commitment(N1));
    const QByteArray body(pairing::BodySize, 'x');
    const auto header = [](char version, char kind, char length) -> QByteArray {
        return "TP"_ba + version + kind + length;
    };
    const int end = int(pairing::MessageSize) - 1;

    QTest::newRow("a reveal that breaks its promise")
        << Role::Listener << QByteArray(commit + pairing::encode(Kind::Reveal, N2)) << 2 * end + 1
        << Fault::WrongReveal;
    QTest::newRow("a reveal one bit off")
        << Role::Listener
        << QByteArray(commit + pairing::encode(Kind::Reveal, QByteArray(N1).replace(0, 1, "\x01")))
        << 2 * end + 1 << Fault::WrongReveal;
    QTest::newRow("the commitment itself as the reveal")
        << Role::Listener
        << QByteArray(commit + pairing::encode(Kind::Reveal, pairing::commitment(N1)))
        << 2 * end + 1 << Fault::WrongReveal;
    QTest::newRow("a nonce to the listener")
        << Role::Listener << pairing::encode(Kind::Nonce, N2) << end << Fault::OutOfTurn;
    QTest::newRow("a reveal before the commit")
        << Role::Listener << pairing::encode(Kind::Reveal, N1) << end << Fault::OutOfTurn;
    QTest::newRow("a second commit")
        << Role::Listener << QByteArray(commit + commit) << 2 * end + 1 << Fault::OutOfTurn;
    QTest::newRow("a commit to the dialler") << Role::Dialler << commit << end << Fault::OutOfTurn;
    QTest::newRow("a reveal to the dialler")
        << Role::Dialler << pairing::encode(Kind::Reveal, N2) << end << Fault::OutOfTurn;
    QTest::newRow("another magic")
        << Role::Listener << QByteArray("TQ"_ba + commit.sliced(2)) << 1 << Fault::Malformed;
    QTest::newRow("the capability hello in its place")
        << Role::Listener << "TOLCHAT 1 digest\n"_ba << 1 << Fault::Malformed;
    QTest::newRow("chat text") << Role::Dialler << "Hello\r\n"_ba << 0 << Fault::Malformed;
    QTest::newRow("kind 0") << Role::Listener << QByteArray(header(1, 0, 32) + body) << 3
                            << Fault::Malformed;
    QTest::newRow("kind 4") << Role::Dialler << QByteArray(header(1, 4, 32) + body) << 3
                            << Fault::Malformed;
    QTest::newRow("a body too short")
        << Role::Listener << QByteArray(header(1, 1, 31) + body.chopped(1)) << 4
        << Fault::Malformed;
    QTest::newRow("an empty body") << Role::Dialler << header(1, 2, 0) << 4 << Fault::Malformed;
    QTest::newRow("a body one octet too long")
        << Role::Listener << QByteArray(header(1, 1, 33) + body + 'x') << 4 << Fault::TooLong;
    QTest::newRow("a body of 255 octets")
        << Role::Dialler << QByteArray(header(1, 2, char(255)) + QByteArray(255, 'x')) << 4
        << Fault::TooLong;
    QTest::newRow("version 2") << Role::Listener << QByteArray(header(2, 1, 32) + body) << 2
                               << Fault::OtherVersion;
    QTest::newRow("version 0") << Role::Dialler << QByteArray(header(0, 2, 32) + body) << 2
                               << Fault::OtherVersion;
}

void TestPairingExchange::refusesWrongMessages() {
    QFETCH(Role, role);
    QFETCH(QByteArray, stream);
    QFETCH(int, tellsAt);
    QFETCH(Fault, fault);
    for (const bool byteByByte : {false, true}) {
        const QByteArray commit = pairing::encode(Kind::Commit, pairing::commitment(N1));
        PairingExchange ex(role, A, B, role == Role::Dialler ? N1 : N2);
        ex.start();
        QByteArray left;
        const QByteArray replies = feedAll(ex, QByteArray(stream + "tail"), byteByByte, &left);
        QCOMPARE(ex.state(), State::Failed);
        QCOMPARE(ex.fault(), fault);
        QCOMPARE(left, QByteArray(stream.sliced(tellsAt + 1) + "tail"));
        // Nothing goes back to a peer that is being cut off: not even the listener's nonce
        // when the commit and the bad reveal come together. Byte by byte, the nonce went out
        // when the commit was whole, before the rest came.
        const bool answered = role == Role::Listener && stream.startsWith(commit);
        QCOMPARE(replies, byteByByte && answered ? pairing::encode(Kind::Nonce, N2) : QByteArray());
        QCOMPARE(ex.code(), QString());
        QVERIFY(ex.failure().startsWith(u"Сверка кода не удалась: "_s));
        QVERIFY(ex.failure().endsWith(u". Соединение прервано"_s));
        // Once failed, it takes nothing, even a good message.
        QByteArrayView more(commit);
        QCOMPARE(ex.feed(more), QByteArray());
        QCOMPARE(more.size(), pairing::MessageSize);
        QCOMPARE(ex.fault(), fault);
    }
}

void TestPairingExchange::lateMessagesRefused() {
    // A listener whose caller has given up: the reveal that comes after is not taken.
    PairingExchange d(Role::Dialler, A, B, N1);
    PairingExchange l(Role::Listener, B, A, N2);
    const QByteArray commit = d.start();
    QByteArrayView commitView(commit);
    const QByteArray nonce = l.feed(commitView);
    QByteArrayView nonceView(nonce);
    const QByteArray reveal = d.feed(nonceView);
    l.expire();
    QByteArrayView late(reveal);
    QCOMPARE(l.feed(late), QByteArray());
    QCOMPARE(late.size(), reveal.size());
    QCOMPARE(l.state(), State::Failed);
    QCOMPARE(l.fault(), Fault::Late);
    QCOMPARE(l.code(), QString());
    QCOMPARE(l.failure(),
             u"Сверка кода не удалась: собеседник не ответил вовремя. Соединение прервано"_s);

    // Half a message, then the time runs out: what was half read does not complete.
    PairingExchange d2(Role::Dialler, A, B, N1);
    d2.start();
    QByteArrayView half = QByteArrayView(nonce).first(10);
    d2.feed(half);
    d2.expire();
    QByteArrayView rest = QByteArrayView(nonce).sliced(10);
    QCOMPARE(d2.feed(rest), QByteArray());
    QCOMPARE(d2.fault(), Fault::Late);
    QCOMPARE(d2.code(), QString());

    // A dialler that is spoken to before it has committed: out of turn.
    PairingExchange d3(Role::Dialler, A, B, N1);
    QByteArrayView early(nonce);
    QCOMPARE(d3.feed(early), QByteArray());
    QCOMPARE(d3.fault(), Fault::OutOfTurn);
    QCOMPARE(d3.start(), QByteArray());
}

void TestPairingExchange::refusesBadNonceAndFingerprint() {
    QVERIFY_THROWS_EXCEPTION(Error, PairingExchange(Role::Dialler, A, Fingerprint(), N1));
    QVERIFY_THROWS_EXCEPTION(Error, PairingExchange(Role::Listener, Fingerprint(), B));
    QVERIFY_THROWS_EXCEPTION(Error, PairingExchange(Role::Dialler, A, B, N1.chopped(1)));
    QVERIFY_THROWS_EXCEPTION(Error, pairing::encode(Kind::Nonce, QByteArray(N1).append('x')));
}

namespace {

class PlainListener : public QTcpServer {
    Q_OBJECT
public:
    explicit PlainListener(const QHostAddress& address) {
        if (!listen(address))
            qFatal("cannot listen on %s", qPrintable(address.toString()));
    }
    QList<qintptr> descriptors;

protected:
    void incomingConnection(qintptr descriptor) override { descriptors << descriptor; }
};

// A connected plain socket from `from` to the listener, and the listener's descriptor of it.
std::pair<std::unique_ptr<QTcpSocket>, qintptr> dial(PlainListener& to, const QHostAddress& from) {
    auto socket = std::make_unique<QTcpSocket>();
    const qsizetype before = to.descriptors.size();
    socket->bind(from);
    socket->connectToHost(to.serverAddress(), to.serverPort());
    if (!QTest::qWaitFor([&] {
            return socket->state() == QAbstractSocket::ConnectedState &&
                   to.descriptors.size() > before;
        }))
        qFatal("no loopback connection");
    return {std::move(socket), to.descriptors.last()};
}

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

// One side's exchange carried over its session, as the link will carry it: begun once the
// session is up, fed what arrives, its answers sent back; a failed exchange closes the session.
struct Pairing {
    Pairing(TlsSession& session, Role role, const Identity& ours) {
        QObject::connect(&session, &TlsSession::established, &session,
                         [this, role, &ours, &session] {
                             exchange.emplace(role, ours.fingerprint(), session.peerFingerprint());
                             session.send(exchange->start());
                             take(session);
                         });
        QObject::connect(&session, &TlsSession::readable, &session, [this, &session] {
            arrived += session.receive();
            take(session);
        });
    }
    void take(TlsSession& session) {
        if (!exchange)
            return;
        QByteArrayView view(arrived);
        const QByteArray reply = exchange->feed(view);
        arrived = view.toByteArray();
        session.send(reply);
        if (exchange->state() == State::Failed)
            session.close();
    }
    bool over() const { return exchange && exchange->state() != State::Running; }

    std::optional<PairingExchange> exchange;
    QByteArray arrived;
};

} // namespace

void TestPairingExchange::overTlsSessions() {
    PlainListener atBeta(testAddress(1));
    auto [plain, accepted] = dial(atBeta, testAddress(2));
    TlsSession client(TlsSession::Role::Client, alpha(), std::nullopt);
    TlsSession server(TlsSession::Role::Server, beta(), std::nullopt);
    Pairing alphaSide(client, Role::Dialler, alpha());
    Pairing betaSide(server, Role::Listener, beta());
    client.start(plain.get());
    server.start(accepted);
    QTRY_VERIFY(alphaSide.over() && betaSide.over());
    QCOMPARE(alphaSide.exchange->state(), State::Done);
    QCOMPARE(betaSide.exchange->state(), State::Done);
    QCOMPARE(alphaSide.exchange->code().size(), pairing::Digits);
    QCOMPARE(alphaSide.exchange->code(), betaSide.exchange->code());
    QCOMPARE(alphaSide.exchange->code(),
             pairing::code(alpha().fingerprint(), beta().fingerprint(), alphaSide.exchange->nonce(),
                           betaSide.exchange->nonce()));
    QCOMPARE(alphaSide.arrived, QByteArray());
    QCOMPARE(betaSide.arrived, QByteArray());
}

void TestPairingExchange::relayMakesTheCodesDiffer() {
    // Alpha dials what it takes for Beta on their first meeting (nobody pins yet). The relay
    // answers with its own certificate, dials Beta with it, and passes every byte of the
    // exchange through untouched, so both exchanges complete, over the same two nonces; but
    // each side's code is worked out over the relay's fingerprint. (The codes of two different
    // fingerprint pairs meet by chance once in a million runs.)
    PlainListener atBeta(testAddress(1));
    PlainListener atRelay(testAddress(3));
    auto [toRelay, relayAccepted] = dial(atRelay, testAddress(2));
    auto [relayToBeta, betaAccepted] = dial(atBeta, testAddress(3));
    TlsSession alphaSession(TlsSession::Role::Client, alpha(), std::nullopt);
    TlsSession relayServer(TlsSession::Role::Server, relay(), std::nullopt);
    TlsSession relayClient(TlsSession::Role::Client, relay(), std::nullopt);
    TlsSession betaSession(TlsSession::Role::Server, beta(), std::nullopt);
    QObject::connect(&relayServer, &TlsSession::readable, &relayServer,
                     [&] { relayClient.send(relayServer.receive()); });
    QObject::connect(&relayClient, &TlsSession::readable, &relayClient,
                     [&] { relayServer.send(relayClient.receive()); });
    Pairing alphaSide(alphaSession, Role::Dialler, alpha());
    Pairing betaSide(betaSession, Role::Listener, beta());
    alphaSession.start(toRelay.get());
    relayServer.start(relayAccepted);
    relayClient.start(relayToBeta.get());
    betaSession.start(betaAccepted);

    QTRY_VERIFY(alphaSide.over() && betaSide.over());
    QCOMPARE(alphaSide.exchange->state(), State::Done);
    QCOMPARE(betaSide.exchange->state(), State::Done);
    QCOMPARE(alphaSession.peerFingerprint(), relay().fingerprint());
    QCOMPARE(betaSession.peerFingerprint(), relay().fingerprint());
    QVERIFY(alphaSide.exchange->code() != betaSide.exchange->code());
    // Each side's code is over the relay's fingerprint and its own.
    QCOMPARE(alphaSide.exchange->code(),
             pairing::code(alpha().fingerprint(), relay().fingerprint(),
                           alphaSide.exchange->nonce(), betaSide.exchange->nonce()));
    QCOMPARE(betaSide.exchange->code(),
             pairing::code(relay().fingerprint(), beta().fingerprint(), alphaSide.exchange->nonce(),
                           betaSide.exchange->nonce()));
}

QTEST_GUILESS_MAIN(TestPairingExchange)
#include "tst_pairingexchange.moc"
