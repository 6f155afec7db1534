// The board message both ways: 21 digits in stick order, checked whole before use.
#include "core/error.h"
#include "games/sticksboard.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// "1" and "0" per stick, as a test writes a board.
sticks::Board boardOf(const QString& digits) {
    sticks::Board b{};
    // A board needs at least 21 characters here, since at(n) may not pass the end of the string.
    for (int n = 0; n < sticks::StickCount; ++n)
        b[n] = digits.at(n) == u'1';
    return b;
}

// The inverse of boardOf, so that a failed comparison prints two rows of digits instead of two
// arrays.
QString digitsOf(const sticks::Board& b) {
    QString s;
    for (bool pressed : b)
        s += pressed ? u'1' : u'0';
    return s;
}

} // namespace

// Both directions use tables of texts; a decode row either names the expected digits or leaves
// them empty to expect an Error.
class TestSticksBoard : public QObject {
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
};

void TestSticksBoard::encode_data() {
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty board") << u"000000000000000000000"_s << u"@S000000000000000000000"_s;
    QTest::newRow("b1 and b2 taken") << u"110000000000000000000"_s << u"@S110000000000000000000"_s;
    QTest::newRow("b21 alone") << u"000000000000000000001"_s << u"@S000000000000000000001"_s;
    QTest::newRow("all but b21") << u"111111111111111111110"_s << u"@S111111111111111111110"_s;
}

void TestSticksBoard::encode() {
    QFETCH(QString, digits);
    QFETCH(QString, message);
    QCOMPARE(sticks::encodeBoard(boardOf(digits)), message);
}

void TestSticksBoard::decode_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("digits"); // empty: the message is refused
    QTest::newRow("b1 and b2") << u"@S110000000000000000000"_s << u"110000000000000000000"_s;
    QTest::newRow("last stick") << u"@S000000000000000000001"_s << u"000000000000000000001"_s;
    // Only the 21 characters after "@S" are read, so a further message glued to the board does not
    // spoil it.
    QTest::newRow("tail ignored") << u"@S100000000000000000001@IsStarted"_s
                                  << u"100000000000000000001"_s;
    // The 2, 9 and 5 stand at b1, b2 and b21, and all three come back as 1.
    QTest::newRow("any non-zero digit presses")
        << u"@S290000000000000000005"_s << u"110000000000000000001"_s;
    // Two characters of prefix and 20 digits: one stick short.
    QTest::newRow("22 characters") << u"@S00000000000000000000"_s << QString();
    QTest::newRow("just @S") << u"@S"_s << QString();
    QTest::newRow("letter first") << u"@Sx00000000000000000000"_s << QString();
    QTest::newRow("letter last") << u"@S00000000000000000000x"_s << QString();
    QTest::newRow("space inside") << u"@S0000000000 0000000000"_s << QString();
    QTest::newRow("minus sign") << u"@S-10000000000000000000"_s << QString();
    // CR and LF fill two of the 21 places, so the length is right and only the check of each
    // character can refuse it.
    QTest::newRow("CR LF inside") << u"@S0000000000\r\n000000000"_s << QString();
}

void TestSticksBoard::decode() {
    QFETCH(QString, message);
    QFETCH(QString, digits);
    // A refused message has no board to compare, so the row ends once the Error has been seen.
    if (digits.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(Error, sticks::decodeBoard(message));
        return;
    }
    QCOMPARE(digitsOf(sticks::decodeBoard(message)), digits);
}

QTEST_MAIN(TestSticksBoard)
#include "tst_sticksboard.moc"
