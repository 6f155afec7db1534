// The capability channel's hello: the forms read and refused, however the bytes are cut, and the
// ground two hellos have in common.
#include "control/hello.h"
#include "core/error.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using hello::Reader;

namespace {

// `count` different names of `length` letters each: a letter, then the number in base 26.
QStringList names(int count, int length) {
    // The result holds different names only while count is at most 26 to the power of length;
    // beyond that the leading digits are dropped and names repeat.
    QStringList out;
    for (int i = 0; i < count; ++i) {
        // The letter a stands for zero, so a small number comes out padded on the left. With
        // length 3, number 1 gives aab and 26 gives aba.
        QString name(length, u'a');
        for (int n = i, at = length - 1; n > 0 && at >= 0; n /= 26, --at)
            name[at] = QChar(u'a' + n % 26);
        out << name;
    }
    return out;
}

// A blank goes before each name and none after the last, so the result can follow the version
// directly, and an empty list adds nothing. toLatin1 loses letters outside Latin-1, so this suits
// plain names only.
QByteArray spelled(const QStringList& capabilities) {
    QByteArray out;
    for (const QString& name : capabilities)
        out += ' ' + name.toLatin1();
    return out;
}

// Nothing is checked and the release keeps its default, which lets refusesToEncode build hellos
// that break the rules.
Hello make(int lowest, int highest, const QStringList& capabilities) {
    Hello h;
    h.lowest = lowest;
    h.highest = highest;
    h.capabilities = capabilities;
    return h;
}

// Takes the hello by value and returns the changed copy, so it can be wrapped around make() inside
// a row.
Hello released(const QString& release, Hello h) {
    h.release = release;
    return h;
}

} // namespace

class TestHello : public QObject {
    Q_OBJECT
private slots:
    void readsHelloCutAnywhere_data();
    void readsHelloCutAnywhere();
    void refusesAtFirstBadByte_data();
    void refusesAtFirstBadByte();
    void refusesToEncode_data();
    void refusesToEncode();
    void findsCommonGround_data();
    void findsCommonGround();
};

// Each row is read and also encoded, so the wire text must be the one spelling encode() produces:
// a single version as 1, not 1-1, and one blank between parts.
void TestHello::readsHelloCutAnywhere_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<Hello>("expected");
    QTest::newRow("one version, no capabilities") << "TOLCHAT 1\n"_ba << make(1, 1, {});
    QTest::newRow("ours today") << "TOLCHAT 1 digest resume\n"_ba
                                << make(1, 1, {u"digest"_s, u"resume"_s});
    QTest::newRow("a range of versions")
        << "TOLCHAT 2-17 digest\n"_ba << make(2, 17, {u"digest"_s});
    // The release stands between the version and the names. Its leading digit tells it apart, as a
    // name begins with a letter.
    QTest::newRow("with the program's release")
        << "TOLCHAT 1 0.1 digest\n"_ba << released(u"0.1"_s, make(1, 1, {u"digest"_s}));
    QTest::newRow("release alone")
        << "TOLCHAT 2-3 10.250\n"_ba << released(u"10.250"_s, make(2, 3, {}));
    QTest::newRow("highest version") << "TOLCHAT 999\n"_ba << make(999, 999, {});
    QTest::newRow("names we do not know are read all the same")
        << "TOLCHAT 1-3 tls multi2 folders-v2 digest\n"_ba
        << make(1, 3, {u"tls"_s, u"multi2"_s, u"folders-v2"_s, u"digest"_s});
    QTest::newRow("longest name") << "TOLCHAT 1 abcdefghijklmnop\n"_ba
                                  << make(1, 1, {u"abcdefghijklmnop"_s});
    // Three letters a name keep this hello within MaxLength, so the row tests the limit on the
    // count alone.
    const QStringList most = names(hello::MaxCapabilities, 3);
    QTest::newRow("most names") << "TOLCHAT 1"_ba + spelled(most) + "\n" << make(1, 1, most);
    // 9 + 14 * 17 + 8 + 1 octets.
    const QStringList longest = names(14, 16) << u"abcdefg"_s;
    const QByteArray full = "TOLCHAT 1"_ba + spelled(longest) + "\n";
    // Ties the sum to the constant: 9 + 238 + 8 + 1 = 256. If the limit changes, the check fails
    // here, before a row that no longer sits on the edge is added.
    QCOMPARE(full.size(), hello::MaxLength);
    QTest::newRow("longest hello") << full << make(1, 1, longest);
}

// Every cut of the hello, with the channel's next bytes behind it: it needs more until its LF,
// then it is complete, takes no byte of what follows and is exactly what we would have sent.
void TestHello::readsHelloCutAnywhere() {
    QFETCH(QByteArray, wire);
    QFETCH(Hello, expected);
    // The other direction of the row: the expected hello must encode to these very bytes.
    QCOMPARE(hello::encode(expected), wire);
    // Shaped like a hello itself, so a reader that ran on past the first LF would find bytes it
    // could accept.
    const QByteArray next = "TOLCHAT 9 next\n"_ba;
    const QByteArray stream = wire + next;
    // Both ends are included: cut 0 feeds an empty view first, and the last cut feeds the whole
    // stream at once and then an empty rest.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        Reader r;
        // feed() moves the start of the view past the bytes it took, so what is left in the view
        // is what the reader did not want.
        QByteArrayView first = QByteArrayView(stream).first(cut);
        const Reader::Status s = r.feed(first);
        if (cut < wire.size()) {
            QCOMPARE(s, Reader::Status::NeedMore);
            QVERIFY(first.isEmpty());
            // The second feed starts at the cut, inside the hello, and must stop right behind its
            // LF with all of next still in the view.
            QByteArrayView rest = QByteArrayView(stream).sliced(cut);
            QCOMPARE(r.feed(rest), Reader::Status::Complete);
            QCOMPARE(rest, QByteArrayView(next));
        } else {
            // From here the first feed already held the LF. For TOLCHAT 1 and its LF, 10 bytes,
            // cut 12 leaves two bytes of next in first, and the 13 in rest stay untouched.
            QCOMPARE(s, Reader::Status::Complete);
            QCOMPARE(first, QByteArrayView(stream).sliced(wire.size(), cut - wire.size()));
            QByteArrayView rest = QByteArrayView(stream).sliced(cut);
            QCOMPARE(r.feed(rest), Reader::Status::Complete);
            QCOMPARE(rest.size(), stream.size() - cut);
        }
        // taken() adds up over both feeds and leaves out the bytes handed back, so it equals the
        // hello's length at every cut.
        QCOMPARE(r.taken(), wire.size());
        QCOMPARE(r.hello(), expected);
    }
    // One byte at a time, as a trickling peer sends it.
    Reader r;
    for (char c : wire) {
        QCOMPARE(r.status(), Reader::Status::NeedMore);
        // The view covers the loop's own copy of one byte, gone after this turn, so the reader has
        // to carry its state from feed to feed by itself.
        QByteArrayView one(&c, 1);
        r.feed(one);
        QVERIFY(one.isEmpty());
    }
    QCOMPARE(r.status(), Reader::Status::Complete);
    QCOMPARE(r.hello(), expected);
}

void TestHello::refusesAtFirstBadByte_data() {
    // `good` could still begin a hello; the first byte of `bad` shows it cannot.
    QTest::addColumn<QByteArray>("good");
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("another program's greeting") << QByteArray() << "GET / HTTP/1.1\r\n"_ba;
    QTest::newRow("magic in lower case") << QByteArray() << "tolchat 1\n"_ba;
    QTest::newRow("magic misspelt") << "TOLCHA"_ba
                                    << "X 1\n"_ba;
    QTest::newRow("no blank after the magic") << "TOLCHAT"_ba
                                              << "1\n"_ba;
    QTest::newRow("two blanks after the magic") << "TOLCHAT "_ba
                                                << " 1\n"_ba;
    QTest::newRow("no version") << "TOLCHAT "_ba
                                << "\n"_ba;
    QTest::newRow("version zero") << "TOLCHAT "_ba
                                  << "0\n"_ba;
    // Refused at the 0 itself: no version begins with zero, so there is no need to see the 1.
    QTest::newRow("leading zero") << "TOLCHAT "_ba
                                  << "01\n"_ba;
    QTest::newRow("negative version") << "TOLCHAT "_ba
                                      << "-1\n"_ba;
    QTest::newRow("version of four digits") << "TOLCHAT 100"_ba
                                            << "0\n"_ba;
    QTest::newRow("highest of four digits") << "TOLCHAT 1-999"_ba
                                            << "9\n"_ba;
    // After 3-2 the range could still become 3-20, so the refusal has to wait for the blank that
    // ends the number.
    QTest::newRow("range reversed") << "TOLCHAT 3-2"_ba
                                    << " digest\n"_ba;
    // The same wait: 2-2 could grow into 2-25. Only the LF shows a range of one version, which
    // must be written as a single number.
    QTest::newRow("range of one version") << "TOLCHAT 2-2"_ba
                                          << "\n"_ba;
    QTest::newRow("range without its end") << "TOLCHAT 1-"_ba
                                           << "\n"_ba;
    QTest::newRow("three versions") << "TOLCHAT 1-2"_ba
                                    << "-3\n"_ba;
    QTest::newRow("CR LF") << "TOLCHAT 1"_ba
                           << "\r\n"_ba;
    QTest::newRow("capital letter") << "TOLCHAT 1 "_ba
                                    << "Digest\n"_ba;
    // A digit here may begin a release, so the 2 is accepted and the f after it is the first wrong
    // byte.
    QTest::newRow("name begins with a digit") << "TOLCHAT 1 2"_ba
                                              << "fa\n"_ba;
    QTest::newRow("release with a leading zero") << "TOLCHAT 1 0"_ba
                                                 << "1.2\n"_ba;
    QTest::newRow("release without its minor") << "TOLCHAT 1 1."_ba
                                               << "\n"_ba;
    QTest::newRow("release with two dots") << "TOLCHAT 1 0.1"_ba
                                           << ".2\n"_ba;
    QTest::newRow("release of four digits") << "TOLCHAT 1 0.100"_ba
                                            << "0\n"_ba;
    // A release is allowed only straight after the version. Once a name has been read, a digit
    // cannot begin the next part.
    QTest::newRow("release after a name") << "TOLCHAT 1 digest "_ba
                                          << "0.1\n"_ba;
    QTest::newRow("a second release") << "TOLCHAT 1 0.1 "_ba
                                      << "0.2\n"_ba;
    QTest::newRow("name begins with a dash") << "TOLCHAT 1 "_ba
                                             << "-x\n"_ba;
    QTest::newRow("underscore") << "TOLCHAT 1 di"_ba
                                << "_gest\n"_ba;
    // The first of the letter's two bytes is refused at once; the reader does not wait for the
    // second.
    QTest::newRow("UTF-8 letter") << "TOLCHAT 1 d"_ba
                                  << "\xd0\xb8\n"_ba;
    // The length is given because a QByteArray made from the bare literal would end at the NUL and
    // be empty, leaving the test no bad byte to feed.
    QTest::newRow("NUL") << "TOLCHAT 1 d"_ba << QByteArray("\0\n", 2);
    QTest::newRow("tab between names") << "TOLCHAT 1 digest"_ba
                                       << "\tresume\n"_ba;
    QTest::newRow("two blanks between names") << "TOLCHAT 1 digest "_ba
                                              << " resume\n"_ba;
    QTest::newRow("blank at the end") << "TOLCHAT 1 digest "_ba
                                      << "\n"_ba;
    QTest::newRow("version after the names") << "TOLCHAT 1 digest "_ba
                                             << "2\n"_ba;
    // The last digest could still go on as another name, such as digest2, so the repeat is certain
    // only when the LF ends it.
    QTest::newRow("a name twice") << "TOLCHAT 1 digest resume digest"_ba
                                  << "\n"_ba;
    QTest::newRow("name of 17 letters") << "TOLCHAT 1 abcdefghijklmnop"_ba
                                        << "q\n"_ba;
    // The blank behind the last permitted name is still accepted; the first letter of one more
    // name is what breaks the limit.
    QTest::newRow("one name too many")
        << "TOLCHAT 1"_ba + spelled(names(hello::MaxCapabilities, 3)) + " "
        << "zzz\n"_ba;
    // 9 + 14 * 17 + 9 octets: a 257th octet is refused, whatever it is.
    const QByteArray full = "TOLCHAT 1"_ba + spelled(names(14, 16) << u"abcdefgh"_s);
    // One letter more than the longest hello uses up all 256 octets before the LF, so the LF that
    // would have completed it is the one too many.
    QCOMPARE(full.size(), hello::MaxLength);
    QTest::newRow("too long") << full << "\n"_ba;
}

// Refused at the byte that shows it, both when it comes alone and with more behind it; the
// reader keeps nothing past that byte and takes nothing afterwards.
void TestHello::refusesAtFirstBadByte() {
    QFETCH(QByteArray, good);
    QFETCH(QByteArray, bad);
    Reader trickle;
    for (char c : good) {
        QByteArrayView one(&c, 1);
        QCOMPARE(trickle.feed(one), Reader::Status::NeedMore);
    }
    // Every row needs at least one byte in bad, as first(1) must not reach past the end.
    QByteArrayView fatal = QByteArrayView(bad).first(1);
    QCOMPARE(trickle.feed(fatal), Reader::Status::Malformed);
    // The byte that proves the fault counts as taken, hence the 1.
    QCOMPARE(trickle.taken(), good.size() + 1);

    Reader whole;
    // A correct hello follows the bad bytes to show that the reader does not start over: Malformed
    // is final, and the second feed below takes nothing.
    const QByteArray wire = good + bad + "TOLCHAT 1\n"_ba;
    QByteArrayView bytes = wire;
    QCOMPARE(whole.feed(bytes), Reader::Status::Malformed);
    QCOMPARE(whole.taken(), good.size() + 1);
    QCOMPARE(bytes, QByteArrayView(wire).sliced(good.size() + 1));
    QCOMPARE(whole.feed(bytes), Reader::Status::Malformed);
    QCOMPARE(bytes.size(), wire.size() - good.size() - 1);
}

void TestHello::refusesToEncode_data() {
    QTest::addColumn<Hello>("refused");
    QTest::newRow("version zero") << make(0, 0, {});
    QTest::newRow("version 1000") << make(1, 1000, {});
    QTest::newRow("lowest above highest") << make(3, 2, {});
    QTest::newRow("capital letter") << make(1, 1, {u"Digest"_s});
    QTest::newRow("release of three numbers") << released(u"1.2.3"_s, make(1, 1, {}));
    QTest::newRow("release in words") << released(u"beta"_s, make(1, 1, {}));
    QTest::newRow("blank inside a name") << make(1, 1, {u"di gest"_s});
    QTest::newRow("empty name") << make(1, 1, {QString()});
    QTest::newRow("Cyrillic name") << make(1, 1, {u"файлы"_s});
    QTest::newRow("name of 17 letters") << make(1, 1, {u"abcdefghijklmnopq"_s});
    QTest::newRow("a name twice") << make(1, 1, {u"digest"_s, u"digest"_s});
    // Two letters a name keep the text shorter than MaxLength, so only the number of names is
    // wrong.
    QTest::newRow("one name too many") << make(1, 1, names(hello::MaxCapabilities + 1, 2));
    // 9 + 15 * 17 + 1 = 265 octets, over the 256, while fifteen names are still within the count.
    QTest::newRow("too long") << make(1, 1, names(15, 16));
}

void TestHello::refusesToEncode() {
    QFETCH(Hello, refused);
    QVERIFY_THROWS_EXCEPTION(Error, hello::encode(refused));
}

// Rows that do not agree carry version 0 and no names only to fill the columns; the test returns
// before comparing them.
void TestHello::findsCommonGround_data() {
    QTest::addColumn<Hello>("ours");
    QTest::addColumn<Hello>("theirs");
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("capabilities");
    const QStringList today{u"digest"_s, u"resume"_s};
    QTest::newRow("the same copy") << make(1, 1, today) << make(1, 1, today) << true << 1 << today;
    QTest::newRow("names we do not know are left out")
        << make(1, 1, today) << make(1, 1, {u"tls"_s, u"digest"_s, u"folders"_s}) << true << 1
        << QStringList{u"digest"_s};
    QTest::newRow("in our order") << make(1, 1, today)
                                  << make(1, 1, {u"resume"_s, u"multi"_s, u"digest"_s}) << true << 1
                                  << today;
    QTest::newRow("a peer with no capabilities")
        << make(1, 1, today) << make(1, 1, {}) << true << 1 << QStringList();
    // The ranges 1-3 and 2-5 share 2 and 3, and the higher is chosen. It is the smaller of the two
    // highest versions, valid while it is not below the larger of the two lowest.
    QTest::newRow("the highest both speak")
        << make(1, 3, today) << make(2, 5, today) << true << 3 << today;
    QTest::newRow("a newer copy meets an older one")
        << make(1, 4, today) << make(1, 1, {u"digest"_s}) << true << 1 << QStringList{u"digest"_s};
    QTest::newRow("ranges touching")
        << make(1, 2, {}) << make(2, 7, {}) << true << 2 << QStringList();
    QTest::newRow("one version each, not the same")
        << make(1, 1, today) << make(2, 2, today) << false << 0 << QStringList();
    // The smaller highest is 2 and the larger lowest is 3, so no version is shared.
    QTest::newRow("ranges apart") << make(3, 5, today) << make(1, 2, today) << false << 0
                                  << QStringList();
}

// The same ground whichever side works it out, up to the order of the names.
void TestHello::findsCommonGround() {
    QFETCH(Hello, ours);
    QFETCH(Hello, theirs);
    QFETCH(bool, agreed);
    QFETCH(int, version);
    QFETCH(QStringList, capabilities);
    const std::optional<hello::Agreement> a = hello::commonGround(ours, theirs);
    const std::optional<hello::Agreement> b = hello::commonGround(theirs, ours);
    QCOMPARE(a.has_value(), agreed);
    QCOMPARE(b.has_value(), agreed);
    // Both results are empty here, and reading through an empty optional is undefined, so the test
    // has to stop first.
    if (!agreed)
        return;
    QCOMPARE(a->version, version);
    // Compared unsorted: the first argument's order must be kept, as the row with resume ahead of
    // digest shows.
    QCOMPARE(a->capabilities, capabilities);
    QCOMPARE(b->version, version);
    // With the arguments swapped, the names come in the peer's order, so copies of both lists are
    // sorted before they are compared.
    QStringList mirrored = b->capabilities;
    mirrored.sort();
    QStringList sorted = capabilities;
    sorted.sort();
    QCOMPARE(mirrored, sorted);
}

QTEST_MAIN(TestHello)
#include "tst_hello.moc"
