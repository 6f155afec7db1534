// The progress report between the file windows, as a text.
#include "control/progressreport.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Checks the two text sides of the progress report: encode(), which writes a name and two counts
// as three lines each ended by CR LF, and parseCount(), which reads one such count back as an
// optional int. Qt Test runs each check once per row of the _data slot with the same name plus
// that suffix. The sides differ in width: encode() takes 64-bit counts, while parseCount() refuses
// what does not fit an int.
class TestProgressReport : public QObject {
    Q_OBJECT
private slots:
    void encodesReport_data();
    void encodesReport();
    void parsesCount_data();
    void parsesCount();
};

void TestProgressReport::encodesReport_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("report");
    // The ll suffix matters: a cell's type must match its column's, here qint64.
    QTest::newRow("12 of 100") << u"report.doc"_s << 12ll << 100ll
                               << u"report.doc\r\n12\r\n100\r\n"_s;
    QTest::newRow("nothing prepared") << QString() << 0ll << 0ll << u"\r\n0\r\n0\r\n"_s;
    // CR and LF are replaced one by one, so the pair after "a" gives two blanks. A break left in
    // the name would add a line and shift both counts.
    QTest::newRow("line breaks in the name go out as blanks")
        << u"a\r\nb\rc\nd"_s << 1ll << 2ll << u"a  b c d\r\n1\r\n2\r\n"_s;
    QTest::newRow("beyond 32 bits")
        << u"big"_s << 5000000000ll << 9000000000ll << u"big\r\n5000000000\r\n9000000000\r\n"_s;
}

void TestProgressReport::encodesReport() {
    QFETCH(QString, name);
    QFETCH(qint64, sent);
    QFETCH(qint64, total);
    QFETCH(QString, report);
    QCOMPARE(progressreport::encode(name, sent, total), report);
}

void TestProgressReport::parsesCount_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << u"0"_s << true << 0;
    QTest::newRow("plain") << u"12345"_s << true << 12345;
    QTest::newRow("leading blanks") << u"  7"_s << true << 7;
    QTest::newRow("plus") << u"+3"_s << true << 3;
    QTest::newRow("minus") << u"-3"_s << true << -3;
    QTest::newRow("largest") << u"2147483647"_s << true << 2147483647;
    // 2147483648 does not fit an int, so the literal is long long before the minus applies; the
    // cast then gives the column its int.
    QTest::newRow("smallest") << u"-2147483648"_s << true << int(-2147483648ll);
    QTest::newRow("one past the largest") << u"2147483648"_s << false << 0;
    QTest::newRow("twenty digits") << u"99999999999999999999"_s << false << 0;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("sign alone") << u"-"_s << false << 0;
    QTest::newRow("blanks alone") << u"   "_s << false << 0;
    QTest::newRow("trailing blank") << u"5 "_s << false << 0;
    QTest::newRow("letters") << u"abc"_s << false << 0;
    QTest::newRow("digits then letters") << u"12kb"_s << false << 0;
    QTest::newRow("decimal point") << u"1.5"_s << false << 0;
    // Unicode counts these as digits too, but parseCount() must take ASCII ones only.
    QTest::newRow("other script digits") << u"١٢"_s << false << 0;
}

void TestProgressReport::parsesCount() {
    QFETCH(QString, line);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const std::optional<int> n = progressreport::parseCount(line);
    QCOMPARE(n.has_value(), valid);
    // In refused rows the 0 is a filler, and dereferencing an empty optional would be undefined.
    if (valid)
        QCOMPARE(*n, value);
}

QTEST_MAIN(TestProgressReport)
#include "tst_progressreport.moc"
