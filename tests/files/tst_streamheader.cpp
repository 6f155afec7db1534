// The stream header and reply codec: exact bytes, refusals, and reading however TCP cuts it.
#include "core/error.h"
#include "files/streamheader.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using streamheader::Scan;

// Pins the wire form of a stream's header by comparing literal bytes: four digits of name length
// padded with zeros, the name, then the size in ten characters padded with spaces. encode is
// checked against those bytes and against names and sizes too long for their fields, parseNumber
// against single fields, and scan against whole, cut and malformed input. Each slot ending in
// _data fills the table that its namesake then runs over row by row, with no state kept between
// rows.
class TestStreamHeader : public QObject {
    Q_OBJECT
private slots:
    void encodesExactBytes_data();
    void encodesExactBytes();
    void refusesWhatDoesNotFit_data();
    void refusesWhatDoesNotFit();
    void parsesNumberFields_data();
    void parsesNumberFields();
    void scansHeaderCutAnywhere_data();
    void scansHeaderCutAnywhere();
    void scansLargeSizes_data();
    void scansLargeSizes();
    void refusesBadHeaders_data();
    void refusesBadHeaders();
    void reply();
};

void TestStreamHeader::encodesExactBytes_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("5-byte stream, one letter") << "a"_ba << qint64(5) << "0001a         5"_ba;
    QTest::newRow("empty stream") << "x.txt"_ba << qint64(0) << "0005x.txt         0"_ba;
    QTest::newRow("empty name") << QByteArray() << qint64(7) << "0000         7"_ba;
    QTest::newRow("twelve-byte name")
        << "report12.doc"_ba << qint64(123456) << "0012report12.doc    123456"_ba;
    // 2147483647 has ten digits, so it fills the size field and no padding is left between name
    // and size.
    QTest::newRow("largest 32-bit size, as before")
        << "f"_ba << qint64(2147483647) << "0001f2147483647"_ba;
    QTest::newRow("just over 2 GiB") << "f"_ba << qint64(2147483648) << "0001f2147483648"_ba;
    QTest::newRow("3 GiB") << "f"_ba << qint64(3221225472) << "0001f3221225472"_ba;
    QTest::newRow("largest size") << "f"_ba << qint64(9999999999) << "0001f9999999999"_ba;
    const QByteArray longest(9999, 'n');
    QTest::newRow("longest name") << longest << qint64(1) << "9999"_ba + longest + "         1"_ba;
}

void TestStreamHeader::encodesExactBytes() {
    QFETCH(QByteArray, name);
    QFETCH(qint64, size);
    QFETCH(QByteArray, wire);
    QCOMPARE(streamheader::encode(name, size), wire);
}

void TestStreamHeader::refusesWhatDoesNotFit_data() {
    QTest::addColumn<qsizetype>("nameLength");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("says");
    QTest::newRow("size over ten digits") << qsizetype(1) << qint64(10000000000) << u"9999999999"_s;
    QTest::newRow("name over four digits") << qsizetype(10000) << qint64(1) << u"9999"_s;
    QTest::newRow("negative size") << qsizetype(1) << qint64(-1) << u"размер"_s;
}

void TestStreamHeader::refusesWhatDoesNotFit() {
    QFETCH(qsizetype, nameLength);
    QFETCH(qint64, size);
    QFETCH(QString, says);
    try {
        // encode has to throw here. Returning at all fails the row, since a wider field would
        // shift every byte behind it for the reader.
        streamheader::encode(QByteArray(nameLength, 'n'), size);
        QFAIL("encoded a header that cannot be read back");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
    }
}

void TestStreamHeader::parsesNumberFields_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");
    QTest::newRow("zero-padded") << "0012"_ba << true << qint64(12);
    QTest::newRow("space-padded") << "         5"_ba << true << qint64(5);
    QTest::newRow("all digits") << "9999999999"_ba << true << qint64(9999999999);
    QTest::newRow("plus sign") << "  +7"_ba << true << qint64(7);
    // A sign is part of a valid number at this level; scan is what turns a negative length or size
    // down, as refusesBadHeaders checks.
    QTest::newRow("negative") << "-001"_ba << true << qint64(-1);
    QTest::newRow("letters") << "00a1"_ba << false << qint64(0);
    QTest::newRow("all spaces") << "    "_ba << false << qint64(0);
    QTest::newRow("trailing space") << "012 "_ba << false << qint64(0);
    QTest::newRow("space inside") << "0 12"_ba << false << qint64(0);
    QTest::newRow("sign alone") << "   -"_ba << false << qint64(0);
    QTest::newRow("hexadecimal") << "0x1F"_ba << false << qint64(0);
    // The length is given because the constructor would otherwise stop at the NUL, and the literal
    // is in two parts because \01 would be read as one octal escape.
    QTest::newRow("NUL byte") << QByteArray("00\0"
                                            "1",
                                            4)
                              << false << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0);
}

void TestStreamHeader::parsesNumberFields() {
    QFETCH(QByteArray, field);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    const std::optional<qint64> n = streamheader::parseNumber(field);
    QCOMPARE(n.has_value(), valid);
    // Refused rows carry 0 only to fill the column; reading an empty optional would be undefined.
    if (valid)
        QCOMPARE(*n, value);
}

// Every prefix of a header with data behind it: incomplete until the header is whole, asking
// for no byte past it, then complete with the same name and size whatever follows.
void TestStreamHeader::scansHeaderCutAnywhere_data() {
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("complete");
    const QByteArray wire = "0003abc         5hello"_ba;
    // The header takes 4 + 3 + 10 = 17 of the 22 bytes, so prefixes of 0 to 16 bytes are
    // incomplete and those of 17 to 22 complete.
    for (qsizetype k = 0; k <= wire.size(); ++k)
        QTest::addRow("first %d bytes", int(k)) << wire.first(k) << (k >= 17);
}

void TestStreamHeader::scansHeaderCutAnywhere() {
    QFETCH(QByteArray, received);
    QFETCH(bool, complete);
    const Scan s = streamheader::scan(received);
    if (!complete) {
        QCOMPARE(s.status, Scan::Status::Incomplete);
        // Were wanted no more than what has come, a reader waiting for that many bytes would scan
        // the same input again without getting further.
        QVERIFY(s.wanted > received.size());
        QVERIFY(s.wanted <= 17);
        return;
    }
    QCOMPARE(s.status, Scan::Status::Complete);
    // Here wanted is the header's own length, and so the offset at which the data begins.
    QCOMPARE(s.wanted, 17);
    QCOMPARE(s.header.name, "abc"_ba);
    QCOMPARE(s.header.size, 5);
}

void TestStreamHeader::scansLargeSizes_data() {
    QTest::addColumn<qint64>("size");
    QTest::newRow("just over 2 GiB") << qint64(2147483648);
    QTest::newRow("3 GiB") << qint64(3221225472);
    QTest::newRow("largest") << qint64(9999999999);
}

void TestStreamHeader::scansLargeSizes() {
    QFETCH(qint64, size);
    const QByteArray wire = streamheader::encode("f"_ba, size) + "data"_ba;
    const Scan s = streamheader::scan(wire);
    QCOMPARE(s.status, Scan::Status::Complete);
    QCOMPARE(s.header.size, size);
    // 4 + 1 + 10: the four bytes of data behind the header are not counted.
    QCOMPARE(s.wanted, 15);
}

void TestStreamHeader::refusesBadHeaders_data() {
    QTest::addColumn<QByteArray>("received");
    // Four bytes are enough to refuse: the length is judged before the name and size have come.
    QTest::newRow("name length not a number") << "abcd"_ba;
    QTest::newRow("name length negative") << "-001a         5"_ba;
    QTest::newRow("size not a number") << "0001a    12345x"_ba;
    QTest::newRow("size negative") << "0001a        -5hello"_ba;
    // An empty name puts the size field right behind the length, and ten spaces hold no digit to
    // read.
    QTest::newRow("size all spaces") << "0000          "_ba;
}

void TestStreamHeader::refusesBadHeaders() {
    QFETCH(QByteArray, received);
    QCOMPARE(streamheader::scan(received).status, Scan::Status::Bad);
}

void TestStreamHeader::reply() {
    QCOMPARE(streamheader::reply(), "OK              "_ba);
    QVERIFY(streamheader::isReply("OK              "_ba));
    // The padding is part of the reply, so a bare OK is not yet an answer.
    QVERIFY(!streamheader::isReply("OK"_ba));
    QVERIFY(!streamheader::isReply("ok              "_ba));
}

QTEST_MAIN(TestStreamHeader)
#include "tst_streamheader.moc"
