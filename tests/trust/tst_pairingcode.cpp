// The pairing code against values worked out apart from this code (Python's hashlib over the
// grammar at the top of pairingcode.h), in both orders; and the fingerprint's hex form.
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
    QTest::addColumn<QString>("code");
    const Fingerprint zeros =
        fp("0000000000000000000000000000000000000000000000000000000000000000");
    const Fingerprint ones = fp("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    const Fingerprint a = fp("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    const Fingerprint b = fp("3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");
    const Fingerprint aFlipped =
        fp("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48ba");
    QTest::newRow("zeros and ones") << zeros << ones << u"389121"_s;
    QTest::newRow("two certificates") << a << b << u"446305"_s;
    QTest::newRow("one bit apart") << a << aFlipped << u"842766"_s;
    QTest::newRow("another pair with one of them") << b << aFlipped << u"628910"_s;
    QTest::newRow("a copy meeting itself") << a << a << u"139471"_s;
    // A signed comparison of the octets would put these the other way round (731238).
    QTest::newRow("sorted as unsigned octets")
        << fp("8000000000000000000000000000000000000000000000000000000000000000")
        << fp("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff") << u"053794"_s;
    QTest::newRow("leading zeros kept")
        << fp("784a40d049e08eda6cd84f63cdfefccde2e1af4c07244763c60c34f840311559")
        << fp("8f869ea5f03b2d5edfdd815231aae1dad1fa816401001e212c9ce6f78cacbf91") << u"007408"_s;
}

void TestPairingCode::sameCodeOnBothSides() {
    QFETCH(Fingerprint, a);
    QFETCH(Fingerprint, b);
    QFETCH(QString, code);
    QCOMPARE(pairing::code(a, b), code);
    QCOMPARE(pairing::code(b, a), code);
}

void TestPairingCode::refusesNullFingerprint() {
    const Fingerprint a = fp("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    QVERIFY_THROWS_EXCEPTION(Error, pairing::code(a, Fingerprint()));
    QVERIFY_THROWS_EXCEPTION(Error, pairing::code(Fingerprint(), a));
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
