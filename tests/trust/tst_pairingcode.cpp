// The pairing code against values worked out apart from this code (Python's hashlib over the
// grammar at the top of pairingcode.h), with the fingerprints in both orders; and the
// fingerprint's hex form.
#include "core/error.h"
#include "trust/pairingcode.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

Fingerprint fp(const char* hex) {
    const auto f = Fingerprint::fromHex(QByteArrayView(hex));
    if (!f)
        qFatal("bad fixture %s", hex);
    return *f;
}

// The nonces 00 01 .. 1f and 20 21 .. 3f.
QByteArray counting(int from) {
    QByteArray n;
    for (int i = 0; i < pairing::NonceSize; ++i)
        n += char(from + i);
    return n;
}

} // namespace

class TestPairingCode : public QObject {
    Q_OBJECT
private slots:
    void sameCodeOnBothSides_data();
    void sameCodeOnBothSides();
    void refusesNullFingerprint();
    void readsHexFingerprint_data();
    void readsHexFingerprint();
};

void TestPairingCode::sameCodeOnBothSides_data() {
    QTest::addColumn<Fingerprint>("a");
    QTest::addColumn<Fingerprint>("b");
    QTest::addColumn<QByteArray>("diallerNonce");
    QTest::addColumn<QByteArray>("listenerNonce");
    QTest::addColumn<QString>("code");
    const Fingerprint zeros =
        fp("0000000000000000000000000000000000000000000000000000000000000000");
    const Fingerprint ones = fp("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    const Fingerprint a = fp("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    const Fingerprint b = fp("3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");
    const Fingerprint aFlipped =
        fp("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48ba");
    const QByteArray n1 = counting(0x00);
    const QByteArray n2 = counting(0x20);
    QTest::newRow("zeros and ones") << zeros << ones << n1 << n2 << u"281010"_s;
    QTest::newRow("two certificates") << a << b << n1 << n2 << u"101903"_s;
    QTest::newRow("one bit apart") << a << aFlipped << n1 << n2 << u"907161"_s;
    QTest::newRow("another pair with one of them") << b << aFlipped << n1 << n2 << u"673808"_s;
    QTest::newRow("a copy meeting itself") << a << a << n1 << n2 << u"027278"_s;
    // A signed comparison of the octets would put these the other way round (834229).
    QTest::newRow("sorted as unsigned octets")
        << fp("8000000000000000000000000000000000000000000000000000000000000000")
        << fp("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff") << n1 << n2
        << u"913711"_s;
    // The nonces go by role: the same two the other way round are another code.
    QTest::newRow("nonces swapped") << a << b << n2 << n1 << u"439771"_s;
    QTest::newRow("nonces all zero") << a << b << QByteArray(pairing::NonceSize, 0)
                                     << QByteArray(pairing::NonceSize, 0) << u"902781"_s;
    QTest::newRow("dialler nonce one bit off")
        << a << b << QByteArray(n1).replace(31, 1, "\x1e") << n2 << u"473790"_s;
    QTest::newRow("leading zeros kept")
        << a << b << n1 << QByteArray(pairing::NonceSize - 1, 0).append(char(116)) << u"000740"_s;
}

void TestPairingCode::sameCodeOnBothSides() {
    QFETCH(Fingerprint, a);
    QFETCH(Fingerprint, b);
    QFETCH(QByteArray, diallerNonce);
    QFETCH(QByteArray, listenerNonce);
    QFETCH(QString, code);
    QCOMPARE(pairing::code(a, b, diallerNonce, listenerNonce), code);
    QCOMPARE(pairing::code(b, a, diallerNonce, listenerNonce), code);
}

void TestPairingCode::refusesNullFingerprint() {
    const Fingerprint a = fp("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    const QByteArray n = counting(0);
    QVERIFY_THROWS_EXCEPTION(Error, pairing::code(a, Fingerprint(), n, n));
    QVERIFY_THROWS_EXCEPTION(Error, pairing::code(Fingerprint(), a, n, n));
    // Without both nonces whole, the exchange is not over and there is no code to show.
    QVERIFY_THROWS_EXCEPTION(Error, pairing::code(a, a, n, n.chopped(1)));
    QVERIFY_THROWS_EXCEPTION(Error, pairing::code(a, a, QByteArray(), n));
    QVERIFY_THROWS_EXCEPTION(Error, pairing::code(a, a, QByteArray(n).append('x'), n));
}

void TestPairingCode::readsHexFingerprint_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<bool>("valid");
    const QByteArray good = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"_ba;
    QTest::newRow("64 lower-case digits") << good << true;
    QTest::newRow("upper case") << good.toUpper() << false;
    QTest::newRow("one digit short") << good.chopped(1) << false;
    QTest::newRow("one digit more") << good + '0' << false;
    QTest::newRow("not a digit") << QByteArray(good).replace(10, 1, "g") << false;
    QTest::newRow("with colons") << QByteArray(good).insert(2, ':').chopped(1) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestPairingCode::readsHexFingerprint() {
    QFETCH(QByteArray, hex);
    QFETCH(bool, valid);
    const auto f = Fingerprint::fromHex(hex);
    QCOMPARE(f.has_value(), valid);
    if (valid) {
        QCOMPARE(f->hex(), hex);
        QCOMPARE(f->bytes().size(), Fingerprint::Size);
    }
}

QTEST_GUILESS_MAIN(TestPairingCode)
#include "tst_pairingcode.moc"
