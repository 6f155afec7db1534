// The tennis link's texts: the state frame and the bat reply, both ways.
#include "core/text.h"
#include "games/tennisframe.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Encoding is checked against exact bytes, and decoding through tables that say how many lines
// were read, what they held and which error stopped the reading. Every decoded frame is also
// applied to a court, as that is where a half-read one could do harm.
class TestTennisFrame : public QObject {
    Q_OBJECT
private slots:
    void frameExample();
    void decodeFrame_data();
    void decodeFrame();
    void parseDecimal_data();
    void parseDecimal();
    void batReply_data();
    void batReply();
};

void TestTennisFrame::frameExample() {
    tennis::Court c;
    c.Brd1Left = 90;
    c.BallLeft = 95;
    c.BallTop = 43;
    c.ClientScore = 1;
    c.ServerScore = 2;
    const QString frame = tennis::encodeFrame(c);
    QCOMPARE(text::encode(frame), QByteArray("l90\rbl95\rbt43\rCC1\rSC2\r"));
    // Lines of 4, 5, 5, 4 and 4 bytes, each with its CR.
    QCOMPARE(text::encode(frame).size(), 22);

    const tennis::Frame f = tennis::decodeFrame(frame);
    QCOMPARE(f.error, QString());
    tennis::Court back;
    tennis::apply(f, back);
    // The frame carries no value for the guest's bat, so this one is copied over before the courts
    // are compared whole.
    back.Brd2Left = c.Brd2Left;
    QCOMPARE(back.Brd1Left, 90);
    QCOMPARE(back, c);

    c.Brd1Left = -7;
    c.ServerScore = -2;
    // A minus sign goes out as part of the number, with no padding or other mark.
    QCOMPARE(tennis::encodeFrame(c), u"l-7\rbl95\rbt43\rCC1\rSC-2\r"_s);
}

void TestTennisFrame::decodeFrame_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("read");
    // Brd1, ball left, ball top, the guest's and the host's points, as far as read.
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("clientText");
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<QString>("error");
    // In the order of the lines, so the guest's score comes before the host's.
    const QList<int> all{90, 95, 43, 1, 2};
    QTest::newRow("LF ends") << u"l90\nbl95\nbt43\nCC1\nSC2\n"_s << 5 << all << u"1"_s << u"2"_s
                             << QString();
    QTest::newRow("CR LF ends, none at the end")
        << u"l90\r\nbl95\r\nbt43\r\nCC1\r\nSC2"_s << 5 << all << u"1"_s << u"2"_s << QString();
    // Only the label's length matters, one character on the first line and two on the others.
    // "SC1" in fourth place is therefore still the guest's score.
    QTest::newRow("labels not examined")
        << u"x90\rzz95\r..43\rSC1\rCC2\r"_s << 5 << all << u"1"_s << u"2"_s << QString();
    QTest::newRow("negatives") << u"l-1\rbl-2\rbt-3\rCC-4\rSC-5\r"_s << 5
                               << QList<int>{-1, -2, -3, -4, -5} << u"-4"_s << u"-5"_s << QString();
    // The number and the text go separate ways: "007" counts as 7 in the court but keeps its zeros
    // in clientText.
    QTest::newRow("scores shown as they came")
        << u"l90\rbl95\rbt43\rCC007\rSC+2\r"_s << 5 << QList<int>{90, 95, 43, 7, 2} << u"007"_s
        << u"+2"_s << QString();
    QTest::newRow("a glued command after five lines is ignored")
        << u"l90\rbl95\rbt43\rCC1\rSC2\rStopTennis"_s << 5 << all << u"1"_s << u"2"_s << QString();
    // Reading stops after five lines, so the 91, 96 and 44 of the second frame are not seen.
    QTest::newRow("two frames glued: the first counts")
        << u"l90\rbl95\rbt43\rCC1\rSC2\rl91\rbl96\rbt44\rCC1\rSC2\r"_s << 5 << all << u"1"_s
        << u"2"_s << QString();
    QTest::newRow("four lines") << u"l90\rbl95\rbt43\rCC1\r"_s << 4 << QList<int>{90, 95, 43, 1}
                                << u"1"_s << QString() << u"В кадре тенниса нет строки 5"_s;
    QTest::newRow("a frame cut after its first line")
        << u"l90\r"_s << 1 << QList<int>{90} << QString() << QString()
        << u"В кадре тенниса нет строки 2"_s;
    // The first bad line ends the reading, so the good CC1 and SC2 after it are not used. The
    // error quotes the line without its label.
    QTest::newRow("bad third line")
        << u"l90\rbl95\rbtxx\rCC1\rSC2\r"_s << 2 << QList<int>{90, 95} << QString() << QString()
        << u"\"xx\" не является целым числом"_s;
    QTest::newRow("empty first number")
        << u"l\rbl95\rbt43\rCC1\rSC2\r"_s << 0 << QList<int>{} << QString() << QString()
        << u"\"\" не является целым числом"_s;
    // One more than a 32-bit signed number can hold. The fault is in the last line, so the four
    // before it count.
    QTest::newRow("a score too large")
        << u"l90\rbl95\rbt43\rCC1\rSC2147483648\r"_s << 4 << QList<int>{90, 95, 43, 1} << u"1"_s
        << QString() << u"\"2147483648\" не является целым числом"_s;
}

void TestTennisFrame::decodeFrame() {
    QFETCH(QString, text);
    QFETCH(int, read);
    QFETCH(QList<int>, values);
    QFETCH(QString, clientText);
    QFETCH(QString, serverText);
    QFETCH(QString, error);
    const tennis::Frame f = tennis::decodeFrame(text);
    QCOMPARE(f.read, read);
    QCOMPARE(f.error, error);
    QCOMPARE(f.clientText, clientText);
    QCOMPARE(f.serverText, serverText);

    // Only what was read reaches the court; the rest keeps its place.
    tennis::Court c;
    // No row contains 555, so wherever it remains apply() has written nothing.
    c.Brd1Left = c.BallLeft = c.BallTop = c.ClientScore = c.ServerScore = 555;
    tennis::apply(f, c);
    const QList<int> got{c.Brd1Left, c.BallLeft, c.BallTop, c.ClientScore, c.ServerScore};
    QList<int> expected = values;
    // With four lines read the expected court is 90, 95, 43, 1, 555.
    while (expected.size() < 5)
        expected << 555;
    QCOMPARE(got, expected);
}

void TestTennisFrame::parseDecimal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << u"0"_s << true << 0;
    QTest::newRow("minus zero") << u"-0"_s << true << 0;
    QTest::newRow("plus") << u"+5"_s << true << 5;
    QTest::newRow("largest") << u"2147483647"_s << true << 2147483647;
    // Written as a subtraction because 2147483648 by itself does not fit an int.
    QTest::newRow("smallest") << u"-2147483648"_s << true << int(-2147483647 - 1);
    QTest::newRow("one above") << u"2147483648"_s << false << 0;
    QTest::newRow("one below") << u"-2147483649"_s << false << 0;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("sign alone") << u"-"_s << false << 0;
    QTest::newRow("trailing letter") << u"12a"_s << false << 0;
    QTest::newRow("leading space") << u" 1"_s << false << 0;
    // Unicode calls this character a decimal digit, but only 0 to 9 are accepted.
    QTest::newRow("digit of another script") << u"٣"_s << false << 0;
}

void TestTennisFrame::parseDecimal() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const std::optional<std::int32_t> n = tennis::parseDecimal(text);
    QCOMPARE(n.has_value(), valid);
    // A refused text has no number to look at; the 0 in those rows is a filler.
    if (valid)
        QCOMPARE(*n, value);
}

void TestTennisFrame::batReply_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("left");
    QTest::newRow("a reply") << u"l95"_s << 95;
    QTest::newRow("negative") << u"l-3"_s << -3;
    // The number is looked for after the last "l", so the newest of several glued replies wins.
    QTest::newRow("two glued: the last counts") << u"l95l96"_s << 96;
    QTest::newRow("nothing after l") << u"l"_s << 0;
    QTest::newRow("no number") << u"lx"_s << 0;
    // The last "l" has nothing behind it, and the result is 0, not the 95 before it.
    QTest::newRow("a glued reply cut short") << u"l95l"_s << 0;
    // Everything after the "l" has to be a number; "95StopTennis" is not one, and its leading
    // digits are not used.
    QTest::newRow("glued to a command") << u"l95StopTennis"_s << 0;
}

void TestTennisFrame::batReply() {
    QFETCH(QString, text);
    QFETCH(int, left);
    QCOMPARE(tennis::decodeBatReply(text), left);
    // Encoding is checked with the expected number, so the rows that decode to 0 expect "l0".
    QCOMPARE(tennis::encodeBatReply(left), u"l%1"_s.arg(left));
}

QTEST_APPLESS_MAIN(TestTennisFrame)
#include "tst_tennisframe.moc"
