// The stream digest: the XXH3-128 values xxhsum -H2 gives, whatever pieces the bytes come in.
#include "control/streamdigest.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The first `size` bytes of one endless pattern, so that a shorter one is the start of a
// longer one. It crosses every size at which XXH3 changes its method.
QByteArray pattern(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 131 + (i >> 8) * 7) & 0xff);
    return out;
}

// xxhsum -H2 of pattern(size), worked out once with Debian's xxhash.
struct Known {
    qsizetype size;
    const char* hex;
};
constexpr Known KnownPatterns[] = {
    {0, "99aa06d3014798d86001c324468d497f"},    {1, "a6cd5e9392000f6ac44bdff4074eecdb"},
    {3, "c925ae1797c3998f6811538b444fc6dc"},    {16, "248181305d3c1039adebb1d9d080b69c"},
    {17, "825a0db7d0afe2c0cfea252f6b7ed7e9"},   {128, "08df79f520370b525cfea347ea4bb687"},
    {129, "fc1d02037be48a62821740ece8839b64"},  {240, "8406fbd017acdf4e687f00a7f64e46db"},
    {241, "d894c74b1b3ea28f44dbd3180a664e27"},  {1024, "54680c079a49361cd1abb5dbd52032f9"},
    {1025, "4010f40cb0ea5efda3908b116ddf0191"}, {1000003, "064aeaf0d5648a4c7e83cd51e1abfc36"},
};
constexpr qsizetype Longest = 1000003;
const QByteArray LongestHex = "064aeaf0d5648a4c7e83cd51e1abfc36"_ba;

QByteArray digestOf(QByteArrayView bytes) {
    StreamDigest d;
    d.update(bytes);
    return d.hex();
}

} // namespace

class TestStreamDigest : public QObject {
    Q_OBJECT
private slots:
    void knownValues_data();
    void knownValues();
    void piecesEqualWhole_data();
    void piecesEqualWhole();
    void resultOnTheWay();
    void resetStartsAgain();
};

void TestStreamDigest::knownValues_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");
    for (const Known& k : KnownPatterns)
        QTest::addRow("%lld pattern bytes", qlonglong(k.size))
            << pattern(k.size) << QByteArray(k.hex);
    QTest::newRow("abc") << "abc"_ba
                         << "06b05ab6733a618578af5f94892f3950"_ba;
    QTest::newRow("Russian text in UTF-8")
        << u"Файл повреждён при передаче"_s.toUtf8() << "089ef0b24b0519dc400c1965a92a2052"_ba;
}

void TestStreamDigest::knownValues() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hex);
    StreamDigest d;
    d.update(bytes.constData(), bytes.size());
    QCOMPARE(d.hex(), hex);
    QCOMPARE(d.result().size(), StreamDigest::Size);
    QCOMPARE(d.result(), QByteArray::fromHex(hex));
}

void TestStreamDigest::piecesEqualWhole_data() {
    QTest::addColumn<QList<qsizetype>>("pieces");
    QTest::newRow("one byte at a time") << QList<qsizetype>{1};
    QTest::newRow("7 bytes") << QList<qsizetype>{7};
    QTest::newRow("a stripe less one") << QList<qsizetype>{63};
    QTest::newRow("a stripe") << QList<qsizetype>{64};
    QTest::newRow("a stripe and one") << QList<qsizetype>{65};
    QTest::newRow("the internal buffer and one") << QList<qsizetype>{257};
    QTest::newRow("a block and one") << QList<qsizetype>{1025};
    QTest::newRow("the file link's piece") << QList<qsizetype>{65536};
    QTest::newRow("empty pieces between") << QList<qsizetype>{0, 300, 0, 5};
    QList<qsizetype> random;
    QRandomGenerator rng(19);
    for (int i = 0; i < 200; ++i)
        random << rng.bounded(0, 20000);
    QTest::newRow("pieces as TCP cuts them") << random;
}

// The bytes fed in turns of the listed piece sizes, round and round, give the whole's digest.
void TestStreamDigest::piecesEqualWhole() {
    QFETCH(QList<qsizetype>, pieces);
    const QByteArray bytes = pattern(Longest);
    StreamDigest d;
    qsizetype at = 0;
    for (qsizetype turn = 0; at < bytes.size(); ++turn) {
        const qsizetype n = qMin(pieces[turn % pieces.size()], bytes.size() - at);
        d.update(bytes.constData() + at, n);
        at += n;
    }
    QCOMPARE(d.hex(), LongestHex);
}

// A result taken on the way is the digest of the bytes so far and does not end the stream: the
// receiver of a cut send offers it, and the rest goes on from there.
void TestStreamDigest::resultOnTheWay() {
    const QByteArray bytes = pattern(Longest);
    StreamDigest d;
    qsizetype at = 0;
    for (const Known& k : KnownPatterns) {
        d.update(bytes.constData() + at, k.size - at);
        at = k.size;
        QCOMPARE(d.hex(), QByteArray(k.hex));
    }
    QCOMPARE(digestOf(bytes), LongestHex);
}

void TestStreamDigest::resetStartsAgain() {
    StreamDigest d;
    d.update(pattern(5000));
    d.reset();
    QCOMPARE(d.hex(), QByteArray(KnownPatterns[0].hex));
    d.update("abc"_ba);
    QCOMPARE(d.hex(), "06b05ab6733a618578af5f94892f3950"_ba);
}

QTEST_MAIN(TestStreamDigest)
#include "tst_streamdigest.moc"
