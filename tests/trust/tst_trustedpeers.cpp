// The trusted peers: what a connecting peer is to us, what pairing replaces, and the file
// kept 0600, read back the same, and refused whole when damaged or too large.
#include "core/error.h"
#include "support/filehelpers.h"
#include "trust/trustedpeers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The optional from fromHex is dereferenced unchecked, so digit must be a hex digit. It is
// repeated to the full 64 digits: fp('a') is the fingerprint that LineA spells out.
Fingerprint fp(char digit) {
    return *Fingerprint::fromHex(QByteArray(64, digit));
}

// Text that does not parse gives a null QHostAddress, which trust() refuses with an Error, so a
// typo in a pairing shows at once.
QHostAddress at(const char* address) {
    return QHostAddress(QString::fromLatin1(address));
}

// Alpha at .2 and Beta at .3, paired in that order.
TrustedPeers twoPeers() {
    TrustedPeers peers;
    peers.trust(fp('a'), at("192.168.1.2"), u"Alpha"_s);
    peers.trust(fp('b'), at("192.168.1.3"), u"Beta"_s);
    return peers;
}

const QByteArray Header = "# Tolchat trusted peers 1\n"_ba;
// Byte for byte what encode() must write for Alpha of twoPeers(): fingerprint, one space, address,
// one space, name, LF. Change one and the other must follow.
const QByteArray LineA = QByteArray(64, 'a') + " 192.168.1.2 Alpha\n";

} // namespace

// QTest runs each private slot as a test, except that one ending in _data fills the rows for its
// namesake. No state is shared: every test builds its own peers and its own temporary folder.
class TestTrustedPeers : public QObject {
    Q_OBJECT
private slots:
    void tellsWhatPeerIs_data();
    void tellsWhatPeerIs();
    void pairingReplacesWhatItMeets();
    void keepsNamesPlain();
    void keepsAtMostMaxPeers();
    void savedAndReadBack();
    void noFileNoPeers();
    void refusesDamagedFile_data();
    void refusesDamagedFile();
    void refusesExposedOrHugeFile_data();
    void refusesExposedOrHugeFile();
};

void TestTrustedPeers::tellsWhatPeerIs_data() {
    QTest::addColumn<char>("digit");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<TrustedPeers::Status>("status");
    QTest::addColumn<QString>("pairedName"); // the entry the verdict names
    using S = TrustedPeers::Status;
    QTest::newRow("paired, where it was")
        << 'a' << u"192.168.1.2"_s << u"Alpha"_s << S::Trusted << u"Alpha"_s;
    // The fingerprint alone makes a peer trusted. The verdict carries the stored entry, so it says
    // Beta and not the name the peer now gives.
    QTest::newRow("paired, moved elsewhere")
        << 'b' << u"10.0.0.9"_s << u"Renamed"_s << S::Trusted << u"Beta"_s;
    QTest::newRow("paired, now at the other's address")
        << 'b' << u"192.168.1.2"_s << u"Beta"_s << S::Trusted << u"Beta"_s;
    QTest::newRow("another key at a paired address")
        << 'c' << u"192.168.1.3"_s << u"Gamma"_s << S::Changed << u"Beta"_s;
    QTest::newRow("another key at a paired address, IPv4-mapped")
        << 'c' << u"::ffff:192.168.1.3"_s << u""_s << S::Changed << u"Beta"_s;
    QTest::newRow("another key under a paired name")
        << 'c' << u"10.0.0.9"_s << u"ALPHA"_s << S::Changed << u"Alpha"_s;
    QTest::newRow("never met") << 'c' << u"10.0.0.9"_s << u"Gamma"_s << S::Unknown << u""_s;
    QTest::newRow("never met, no name") << 'c' << u"10.0.0.9"_s << u""_s << S::Unknown << u""_s;
}

void TestTrustedPeers::tellsWhatPeerIs() {
    QFETCH(char, digit);
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(TrustedPeers::Status, status);
    QFETCH(QString, pairedName);
    const TrustedPeers::Verdict v = twoPeers().check(fp(digit), QHostAddress(address), name);
    QCOMPARE(v.status, status);
    // For Unknown the paired entry is left blank, hence the empty name in those rows.
    QCOMPARE(v.paired.name, pairedName);
}

void TestTrustedPeers::pairingReplacesWhatItMeets() {
    TrustedPeers peers = twoPeers();
    // Beta's copy made a new key and the users paired again: the old key goes.
    peers.trust(fp('c'), at("192.168.1.3"), u"Beta"_s);
    // The old key is Changed rather than Unknown, because its address and name now belong to the
    // entry of key c.
    QCOMPARE(peers.check(fp('b'), at("192.168.1.3"), u"Beta"_s).status,
             TrustedPeers::Status::Changed);
    QCOMPARE(peers.check(fp('c'), at("192.168.1.3"), u"Beta"_s).status,
             TrustedPeers::Status::Trusted);
    // Alpha paired again from another address: one entry, the newest.
    peers.trust(fp('a'), at("::ffff:10.0.0.7"), u"Alpha"_s);
    // Pairing again moves an entry to the end: a stood first, and now follows c. The mapped
    // address is stored in its plain IPv4 form.
    const QList<TrustedPeer> expected{{fp('c'), u"192.168.1.3"_s, u"Beta"_s},
                                      {fp('a'), u"10.0.0.7"_s, u"Alpha"_s}};
    QCOMPARE(peers.peers(), expected);

    QVERIFY(peers.forget(fp('a')));
    // The result tells whether there was an entry to remove, so a second call gives false.
    QVERIFY(!peers.forget(fp('a')));
    QCOMPARE(peers.check(fp('a'), at("10.0.0.7"), u"Alpha"_s).status,
             TrustedPeers::Status::Unknown);
    QVERIFY_THROWS_EXCEPTION(Error, peers.trust(Fingerprint(), at("10.0.0.7"), u"X"_s));
    QVERIFY_THROWS_EXCEPTION(Error, peers.trust(fp('d'), QHostAddress(), u"X"_s));
}

void TestTrustedPeers::keepsNamesPlain() {
    TrustedPeers peers;
    // A name comes from the peer: a line break in it must not start a line of the file.
    peers.trust(fp('a'), at("10.0.0.1"), u"  Evil\n"_s + QString(64, u'b') + u" 10.0.0.2\t "_s);
    // 72 UTF-16 units, as the emoji takes two; the cut at 64 leaves only the Cyrillic letters. The
    // limit counts units and not bytes, since those 64 letters take 128 bytes in UTF-8.
    const QString longName = QString(70, u'я') + u"😀"_s;
    peers.trust(fp('c'), at("10.0.0.3"), QString(63, u'я') + u"😀"_s); // a pair at the cut
    peers.trust(fp('d'), at("10.0.0.4"), longName);
    // Half a surrogate pair has no UTF-8 form. It becomes a question mark when stored, so that the
    // name in memory equals the one read back.
    peers.trust(fp('e'), at("10.0.0.5"), u"x"_s + QChar(0xd800) + u"y"_s);
    QCOMPARE(peers.peers().size(), 4);
    // The outer spaces and the line break go first, then the cut: 4 letters of Evil and 60 of the
    // 64 b's make 64.
    QCOMPARE(peers.peers().at(0).name, u"Evil"_s + QString(60, u'b'));
    QCOMPARE(peers.peers().at(1).name, QString(63, u'я'));
    QCOMPARE(peers.peers().at(2).name, QString(64, u'я'));
    QCOMPARE(peers.peers().at(3).name, u"x?y"_s);
    // And what it writes, it reads.
    const TrustedPeers back = TrustedPeers::decode(peers.encode(), u"mem"_s);
    QCOMPARE(back.peers(), peers.peers());
}

void TestTrustedPeers::keepsAtMostMaxPeers() {
    TrustedPeers peers;
    // The bound is inclusive, so this pairs one peer more than fits.
    for (int i = 0; i <= TrustedPeers::MaxPeers; ++i) {
        const QByteArray hex = QByteArray::number(i, 16).rightJustified(64, '0');
        // Peer i gets 10.0.0.i for small i. All names are empty, and an empty name must not count
        // as a shared one, or these peers would replace each other.
        peers.trust(*Fingerprint::fromHex(hex), QHostAddress(quint32(0x0a000000 + i)), {});
    }
    QCOMPARE(peers.peers().size(), TrustedPeers::MaxPeers);
    QCOMPARE(peers.peers().first().address, u"10.0.0.1"_s); // the oldest made room
    QCOMPARE(TrustedPeers::decode(peers.encode(), u"mem"_s).peers(), peers.peers());
}

void TestTrustedPeers::savedAndReadBack() {
    QTemporaryDir dir;
    const QString data = dir.filePath(u"data"_s);
    const TrustedPeers peers = twoPeers();
    peers.save(data);
    const QString path = data + u"/TrustedPeers.txt"_s;
    QCOMPARE(modeOf(path), 0600);
    // The entries stand in the file in the order of pairing.
    QCOMPARE(readAll(path), Header + LineA + QByteArray(64, 'b') + " 192.168.1.3 Beta\n");
    QCOMPARE(TrustedPeers::load(data).peers(), peers.peers());
    // Saving again replaces it whole, with nothing left beside it.
    TrustedPeers fewer = peers;
    fewer.forget(fp('a'));
    fewer.save(data);
    QCOMPARE(TrustedPeers::load(data).peers(), fewer.peers());
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would also
    // fail this.
    QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{u"TrustedPeers.txt"_s});
}

void TestTrustedPeers::noFileNoPeers() {
    QTemporaryDir dir;
    // A missing file means nobody is paired yet, whereas a file that exists but is empty is
    // refused as damaged.
    QVERIFY(TrustedPeers::load(dir.path()).peers().isEmpty());
}

void TestTrustedPeers::refusesDamagedFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    const QByteArray a = QByteArray(64, 'a');
    QTest::newRow("empty") << QByteArray() << 1;
    QTest::newRow("another header") << "# Tolchat trusted peers 2\n"_ba + LineA << 1;
    QTest::newRow("no header") << LineA << 1;
    QTest::newRow("last line without LF") << Header + LineA.chopped(1) << 2;
    QTest::newRow("CR LF") << Header + LineA.chopped(1) + "\r\n" << 2;
    QTest::newRow("short fingerprint") << Header + a.chopped(1) + " 10.0.0.1\n" << 2;
    QTest::newRow("upper-case fingerprint") << Header + a.toUpper() + " 10.0.0.1\n" << 2;
    QTest::newRow("fingerprint alone") << Header + a + "\n" << 2;
    QTest::newRow("no address") << Header + a + " \n" << 2;
    QTest::newRow("not an address") << Header + a + " 10.0.0.300 X\n" << 2;
    QTest::newRow("a mapped address") << Header + a + " ::ffff:10.0.0.1\n" << 2;
    QTest::newRow("two spaces") << Header + a + "  10.0.0.1\n" << 2;
    // A peer without a name ends right after its address; the space belongs to the name.
    QTest::newRow("empty name") << Header + a + " 10.0.0.1 \n" << 2;
    QTest::newRow("name ending in a space") << Header + a + " 10.0.0.1 X \n" << 2;
    QTest::newRow("name too long") << Header + a + " 10.0.0.1 " + QByteArray(65, 'x') + "\n" << 2;
    QTest::newRow("tab in the name") << Header + a + " 10.0.0.1 X\tY\n" << 2;
    QTest::newRow("not UTF-8") << Header + a + " 10.0.0.1 \xff\xfe\n" << 2;
    // Comment lines are skipped but counted: header 1, peer 2, comment 3, the repeat 4.
    QTest::newRow("the same fingerprint twice") << Header + LineA + "# again\n" + LineA << 4;
    QTest::newRow("a blank line") << Header + "\n" + LineA << 2;
    // The # makes the line one byte longer than MaxLineBytes. As a comment it would otherwise
    // pass, so only its length is at fault.
    QTest::newRow("a line too long")
        << Header + "#" + QByteArray(TrustedPeers::MaxLineBytes, 'x') + "\n"
        << 2;
    QByteArray many = Header;
    for (int i = 0; i <= TrustedPeers::MaxPeers; ++i)
        many += QByteArray::number(i, 16).rightJustified(64, '0') + " 10.0.0.1\n";
    QTest::newRow("one peer too many") << many << TrustedPeers::MaxPeers + 2;
}

void TestTrustedPeers::refusesDamagedFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"TrustedPeers.txt"_s);
    writeFile(path, bytes);
    // Any looser mode would be refused for its permissions before the damage could be reported.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    try {
        TrustedPeers::load(dir.path());
        QFAIL("a damaged file was read");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(u"\"%1\" повреждён (строка %2)"_s.arg(path).arg(line)),
                 qPrintable(e.message()));
    }
    // Refusing must leave the damaged file as it was.
    QCOMPARE(readAll(path), bytes);
}

void TestTrustedPeers::refusesExposedOrHugeFile_data() {
    QTest::addColumn<qint64>("size"); // of a sparse file beyond the header and one peer
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("says");
    QTest::newRow("readable by all") << qint64(0) << 0644 << u"права 644"_s;
    QTest::newRow("writable by the group") << qint64(0) << 0620 << u"права 620"_s;
    // The test adds one to this size, which gives the smallest file over the limit.
    QTest::newRow("a byte too large") << TrustedPeers::MaxFileBytes << 0600 << u"слишком велик"_s;
    QTest::newRow("a gigabyte") << (qint64(1) << 30) << 0600 << u"слишком велик"_s;
}

void TestTrustedPeers::refusesExposedOrHugeFile() {
    QFETCH(qint64, size);
    QFETCH(int, mode);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"TrustedPeers.txt"_s);
    writeFile(path, Header + LineA);
    // Size 0 leaves a sound file, so only its mode can be refused. The growth is zero bytes, yet
    // the error must speak of size and not of damage.
    if (size > 0)
        QVERIFY(QFile::resize(path, size + 1)); // sparse: costs no disk
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    try {
        TrustedPeers::load(dir.path());
        QFAIL("the file was read");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(path) && e.message().contains(says), qPrintable(e.message()));
    }
    // load() reports a loose mode but must not tighten it itself.
    QCOMPARE(modeOf(path), mode);
}

QTEST_GUILESS_MAIN(TestTrustedPeers)
#include "tst_trustedpeers.moc"
