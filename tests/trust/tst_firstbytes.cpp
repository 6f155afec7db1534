// A listener's first look at a connection: the classic wire, a TLS ClientHello, or neither,
// from however many of the first bytes have come.
#include "trust/firstbytes.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using firstbytes::Kind;

class TestFirstBytes : public QObject {
    Q_OBJECT
private slots:
    void classifies_data();
    void classifies();
};

void TestFirstBytes::classifies_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<Kind>("kind");
    // A TLS 1.3 ClientHello's record as OpenSSL opens it: version 0x0301, 512 octets.
    const QByteArray hello = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"_ba;
    QTest::newRow("nothing yet") << QByteArray() << Kind::NeedMore;
    QTest::newRow("chat text") << "Привет"_ba << Kind::Classic;
    QTest::newRow("a file stream's name length") << "0005a.txt"_ba << Kind::Classic;
    QTest::newRow("a control word") << "StartTennis"_ba << Kind::Classic;
    QTest::newRow("a zero octet") << "\x00"_ba << Kind::Classic;
    QTest::newRow("a TLS alert is not a handshake") << "\x15\x03\x03\x00\x02"_ba << Kind::Classic;
    QTest::newRow("0x17 application data") << "\x17\x03\x03"_ba << Kind::Classic;
    for (qsizetype n = 1; n < firstbytes::HelloHeaderSize; ++n)
        QTest::addRow("ClientHello's first %d", int(n)) << hello.first(n) << Kind::NeedMore;
    QTest::newRow("ClientHello's header") << hello.first(6) << Kind::ClientHello;
    QTest::newRow("ClientHello and more") << hello << Kind::ClientHello;
    QTest::newRow("record version 0x0303") << "\x16\x03\x03\x00\xc8\x01"_ba << Kind::ClientHello;
    QTest::newRow("record version 0x0304") << "\x16\x03\x04\x00\xc8\x01"_ba << Kind::ClientHello;
    QTest::newRow("largest record") << "\x16\x03\x01\x40\x00\x01"_ba << Kind::ClientHello;
    QTest::newRow("0x16 then text") << "\x16hello"_ba << Kind::Malformed;
    QTest::newRow("major version 2") << "\x16\x02"_ba << Kind::Malformed;
    QTest::newRow("SSL 3.0") << "\x16\x03\x00"_ba << Kind::Malformed;
    QTest::newRow("minor version 5") << "\x16\x03\x05"_ba << Kind::Malformed;
    QTest::newRow("empty record") << "\x16\x03\x01\x00\x00"_ba << Kind::Malformed;
    QTest::newRow("record shorter than a handshake header")
        << "\x16\x03\x01\x00\x04"_ba << Kind::Malformed;
    QTest::newRow("record over 16384") << "\x16\x03\x01\x40\x01"_ba << Kind::Malformed;
    QTest::newRow("a ServerHello") << "\x16\x03\x03\x00\x7a\x02"_ba << Kind::Malformed;
}

void TestFirstBytes::classifies() {
    QFETCH(QByteArray, head);
    QFETCH(Kind, kind);
    QCOMPARE(firstbytes::classify(head), kind);
}

QTEST_GUILESS_MAIN(TestFirstBytes)
#include "tst_firstbytes.moc"
