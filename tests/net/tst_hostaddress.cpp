// Peer addresses: one computer in its IPv4 and IPv4-mapped forms, link-local scopes, and the
// address as the user types and reads it.
#include "net/hostaddress.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// Checks three functions of net over tables of addresses: sameHost on pairs, addressText on a
// parsed address, hostText on raw typed text. Qt Test runs each slot once per row of the "_data"
// slot of the same name, so the column names there must match the QFETCH names. Nothing is dialled
// and no state passes between rows, though rows naming an interface also depend on the machine's
// interface list.
class TestHostAddress : public QObject {
    Q_OBJECT
private slots:
    void sameHost_data();
    void sameHost();
    void addressText_data();
    void addressText();
    void hostText_data();
    void hostText();
};

void TestHostAddress::sameHost_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    // A dual-stack listener sees an IPv4 peer in the mapped form; an IPv4 one sees it plain.
    QTest::newRow("ipv4 and its mapped form")
        << u"192.168.0.7"_s << u"::ffff:192.168.0.7"_s << true;
    QTest::newRow("ipv4 loopback and its mapped form")
        << u"127.0.0.1"_s << u"::ffff:127.0.0.1"_s << true;
    QTest::newRow("mapped, written in hex") << u"::ffff:7f00:1"_s << u"127.0.0.1"_s << true;
    QTest::newRow("mapped both") << u"::ffff:192.168.0.7"_s << u"::ffff:192.168.0.7"_s << true;
    QTest::newRow("mapped, another ipv4") << u"192.168.0.7"_s << u"::ffff:192.168.0.8"_s << false;
    QTest::newRow("ipv4 loopbacks") << u"127.0.0.1"_s << u"127.0.0.2"_s << false;
    // Two copies on one computer may sit on ::1 and 127.0.0.1: two peers.
    QTest::newRow("ipv6 and ipv4 loopback") << u"::1"_s << u"127.0.0.1"_s << false;
    QTest::newRow("ipv6 loopback and mapped ipv4 loopback")
        << u"::1"_s << u"::ffff:127.0.0.1"_s << false;
    // The mapped form has ffff before the last 32 bits; here they are zero, so this stays an IPv6
    // address of its own.
    QTest::newRow("ipv4-compatible is not mapped") << u"::10.0.0.2"_s << u"10.0.0.2"_s << false;
    QTest::newRow("ula") << u"fd00::1"_s << u"fd00:0::0001"_s << true;
    QTest::newRow("two ula") << u"fd00::1"_s << u"fd00::2"_s << false;
    QTest::newRow("link-local, one scope") << u"fe80::1%lo"_s << u"fe80::1%lo"_s << true;
    // Relies on lo having interface index 1, as on Linux.
    QTest::newRow("scope by name and number") << u"fe80::1%lo"_s << u"fe80::1%1"_s << true;
    // The same link-local address behind two interfaces is two computers.
    QTest::newRow("link-local, two links") << u"fe80::1%lo"_s << u"fe80::1%4242"_s << false;
    QTest::newRow("link-local, lo and eth0") << u"fe80::1%lo"_s << u"fe80::1%eth0"_s << false;
    // Neither name need exist on the machine. If unknown names were all reduced to one "no such
    // interface" index, these two would wrongly match.
    QTest::newRow("link-local, unknown links") << u"fe80::1%eth7"_s << u"fe80::1%eth8"_s << false;
    // A missing scope is no contradiction, so it matches a written one.
    QTest::newRow("link-local, scope unwritten") << u"fe80::1%lo"_s << u"fe80::1"_s << true;
    QTest::newRow("link-local, other address") << u"fe80::1%lo"_s << u"fe80::2%lo"_s << false;
    // A null address is not even the same host as itself, so two unknown peers are never taken for
    // one.
    QTest::newRow("no address") << QString() << QString() << false;
    QTest::newRow("no address and one") << QString() << u"10.0.0.1"_s << false;
}

void TestHostAddress::sameHost() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    const QHostAddress x(a), y(b);
    // A mistyped address parses to null, and a row expecting false would then pass for the wrong
    // reason. Only an empty text may give null.
    QVERIFY(a.isEmpty() || !x.isNull());
    QVERIFY(b.isEmpty() || !y.isNull());
    QCOMPARE(net::sameHost(x, y), same);
    // The table lists a pair in one order only; the answer must not depend on it.
    QCOMPARE(net::sameHost(y, x), same);
}

void TestHostAddress::addressText_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ipv4") << u"192.168.0.7"_s << u"192.168.0.7"_s;
    QTest::newRow("mapped") << u"::ffff:192.168.0.7"_s << u"192.168.0.7"_s;
    // c0a8:7 is c0 a8 00 07, that is 192.168.0.7.
    QTest::newRow("mapped, hex") << u"::ffff:c0a8:7"_s << u"192.168.0.7"_s;
    QTest::newRow("ula") << u"FD00:0::0002"_s << u"fd00::2"_s;
    QTest::newRow("loopback") << u"::1"_s << u"::1"_s;
    QTest::newRow("ipv4-compatible") << u"::10.0.0.2"_s << u"::10.0.0.2"_s;
    QTest::newRow("link-local keeps its scope") << u"fe80::2%lo"_s << u"fe80::2%lo"_s;
    // The number stays a number even where interface 3 has a name.
    QTest::newRow("numeric scope") << u"fe80::2%3"_s << u"fe80::2%3"_s;
}

void TestHostAddress::addressText() {
    QFETCH(QString, address);
    QFETCH(QString, shown);
    QCOMPARE(net::addressText(QHostAddress(address)), shown);
}

void TestHostAddress::hostText_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host");
    QTest::newRow("ipv4 with blanks") << u" 192.168.0.7 "_s << u"192.168.0.7"_s;
    QTest::newRow("mapped") << u"::FFFF:192.168.0.7"_s << u"192.168.0.7"_s;
    QTest::newRow("ipv6 in brackets") << u"[fd00::1]"_s << u"fd00::1"_s;
    QTest::newRow("link-local in brackets") << u"[fe80::1%eth0]"_s << u"fe80::1%eth0"_s;
    QTest::newRow("link-local") << u"fe80::1%eth0"_s << u"fe80::1%eth0"_s;
    QTest::newRow("name") << u" peer-pc "_s << u"peer-pc"_s;
    // Brackets come off only around an IPv6 address; any other bracketed text is kept as typed.
    QTest::newRow("name in brackets") << u"[peer-pc]"_s << u"[peer-pc]"_s;
    QTest::newRow("empty brackets") << u"[]"_s << u"[]"_s;
}

void TestHostAddress::hostText() {
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QCOMPARE(net::hostText(typed), host);
}

QTEST_MAIN(TestHostAddress)
#include "tst_hostaddress.moc"
