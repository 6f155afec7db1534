// The capability channel's frames after the hellos: read however the bytes are cut, refused at
// any break of the grammar, and the bodies of the kinds this copy knows.
#include "control/channelframe.h"
#include "core/error.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using channelframe::Frame;
using channelframe::Reader;

// Checks the channel's wire format through its own encoder and parsers. A frame is a kind, a
// blank, a decimal body length, a line feed, then the body. The first two tests drive the
// incremental reader with good and bad bytes; the rest parse bodies, compare the fields and encode
// them again, expecting the same bytes. The frame type is registered with Qt's meta-type system so
// that it can be a test column.
Q_DECLARE_METATYPE(Frame)

class TestChannelFrame : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row that one adds.
    void readsFramesCutAnywhere_data();
    void readsFramesCutAnywhere();
    void refusesMalformed_data();
    void refusesMalformed();
    void readsDigestBodies_data();
    void readsDigestBodies();
    void readsAnnounceBodies_data();
    void readsAnnounceBodies();
    void readsResumeBodies_data();
    void readsResumeBodies();
};

void TestChannelFrame::readsFramesCutAnywhere_data() {
    QTest::addColumn<Frame>("frame");
    QTest::newRow("empty body") << Frame{"digest", {}};
    QTest::newRow("announce") << Frame{"stream", "9 a.txt"};
    // The _ba literal carries its length, so the NUL before the x does not end the body: all 8
    // bytes must come back. The kind also shows that digits and a hyphen are allowed after the
    // first letter, and that the reader passes on kinds it has no parser for.
    QTest::newRow("a kind we do not know, body with line breaks")
        << Frame{"resume-offer2", "1\n2 \r\n\0x"_ba};
    // 16 letters, the most a kind may have; the 17-letter row among the malformed ones is the
    // other side of this limit.
    QTest::newRow("longest kind") << Frame{"abcdefghijklmnop", "x"};
    QTest::newRow("longest body") << Frame{"digest",
                                           QByteArray(channelframe::MaxBodyLength, '\xff')};
}

// Two frames back to back, cut at every point: both read whole, the second from where the first
// ended, exactly as encoded.
void TestChannelFrame::readsFramesCutAnywhere() {
    QFETCH(Frame, frame);
    // A second frame with a different kind and length shows whether the reader took exactly the
    // first frame's bytes and started afresh.
    const Frame next{"stream", "0 "};
    const QByteArray wire = channelframe::encode(frame) + channelframe::encode(next);
    // Reading back what was encoded would not notice an error made the same way on both sides, so
    // the start of the wire form is checked directly.
    QCOMPARE(wire.left(frame.kind.size() + 1), frame.kind + ' ');
    // A cut at each byte of the longest frame would mean over 16,000 passes over it. Steps of 997
    // leave 17 cuts; short frames are still cut at every position, both ends included.
    const qsizetype step = frame.body.size() > 1000 ? 997 : 1;
    for (qsizetype cut = 0; cut <= wire.size(); cut += step) {
        // A new reader for each cut, so nothing left from the previous one can hide a mistake.
        Reader r;
        QList<Frame> read;
        for (QByteArrayView piece :
             {QByteArrayView(wire).first(cut), QByteArrayView(wire).sliced(cut)}) {
            // The reader moves the view past what it took and stops at a frame's end, so one piece
            // may need several calls. Completion has to be reported by the call that takes the
            // last byte: with no bytes left the loop ends, and the frame would be missed.
            while (!piece.isEmpty()) {
                const Reader::Status s = r.feed(piece);
                QVERIFY(s != Reader::Status::Malformed);
                if (s == Reader::Status::Complete)
                    read << r.frame();
            }
        }
        QCOMPARE(read, (QList<Frame>{frame, next}));
    }
}

void TestChannelFrame::refusesMalformed_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("capital letter") << "Digest 1\nx"_ba;
    QTest::newRow("kind begins with a digit") << "2fa 1\nx"_ba;
    QTest::newRow("no kind") << " 1\nx"_ba;
    QTest::newRow("kind of 17 letters") << "abcdefghijklmnopq 1\nx"_ba;
    QTest::newRow("two blanks") << "digest  1\nx"_ba;
    QTest::newRow("no length") << "digest \nx"_ba;
    QTest::newRow("no blank") << "digest\nx"_ba;
    QTest::newRow("leading zero") << "digest 01\nx"_ba;
    // No body follows, so the refusal must come from the length alone, before anything is gathered
    // for it.
    QTest::newRow("one past the longest body") << "digest 16385\n"_ba;
    QTest::newRow("six digits") << "digest 100000\n"_ba;
    // The carriage return stands where only another digit or the line feed may come.
    QTest::newRow("CR LF") << "digest 1\r\nx"_ba;
    QTest::newRow("sign") << "digest +1\nx"_ba;
    QTest::newRow("another program") << "GET / HTTP/1.1\r\n"_ba;
}

void TestChannelFrame::refusesMalformed() {
    QFETCH(QByteArray, wire);
    Reader r;
    QByteArrayView bytes = wire;
    Reader::Status s = Reader::Status::NeedMore;
    // Stops at the first refusal, which may come before the wire is used up. Were a bad header
    // accepted, the last status would be a different one and the comparison below would fail.
    while (s != Reader::Status::Malformed && !bytes.isEmpty())
        s = r.feed(bytes);
    QCOMPARE(s, Reader::Status::Malformed);
    // Nothing more is taken once it is malformed.
    QByteArrayView more = "digest 0\n";
    QCOMPARE(r.feed(more), Reader::Status::Malformed);
    // These 9 bytes are a valid frame by themselves. All of them still being in the view shows
    // that the reader does not pick up again at the next good header.
    QCOMPARE(more.size(), 9);
}

void TestChannelFrame::readsDigestBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    // Qt Test requires a row's values to have exactly the column's type, hence the ll suffix on
    // the numbers below.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("name");
    const QByteArray hex = "00112233445566778899aabbccddeeff";
    QTest::newRow("plain") << "12 " + hex + " a.txt" << true << 12ll << "a.txt"_ba;
    // Only the first two blanks separate fields; later ones belong to the name.
    QTest::newRow("empty stream, name with blanks")
        << "0 " + hex + " my file .txt" << true << 0ll << "my file .txt"_ba;
    // The blank after the digest is required even when the name is empty; the row without it is
    // refused.
    QTest::newRow("no name") << "5 " + hex + " " << true << 5ll << QByteArray();
    // Ten nines is the largest size accepted, well beyond 32 bits; the next row is one more.
    QTest::newRow("largest size") << "9999999999 " + hex + " x" << true << 9999999999ll << "x"_ba;
    QTest::newRow("size too large") << "10000000000 " + hex + " x" << false << 0ll << QByteArray();
    QTest::newRow("size with a leading zero")
        << "012 " + hex + " x" << false << 0ll << QByteArray();
    QTest::newRow("negative size") << "-1 " + hex + " x" << false << 0ll << QByteArray();
    QTest::newRow("capital hex") << "1 " + hex.toUpper() + " x" << false << 0ll << QByteArray();
    QTest::newRow("31 hex digits") << "1 " + hex.left(31) + " x" << false << 0ll << QByteArray();
    QTest::newRow("no blank before the name") << "1 " + hex << false << 0ll << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << 0ll << QByteArray();
}

void TestChannelFrame::readsDigestBodies() {
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(qint64, size);
    QFETCH(QByteArray, name);
    const std::optional<channelframe::Digest> d = channelframe::parseDigest(body);
    QCOMPARE(d.has_value(), valid);
    // Refused rows carry zeros and empty names only to fill their columns, and there is no value
    // to read.
    if (!valid)
        return;
    QCOMPARE(d->size, size);
    QCOMPARE(d->name, name);
    QCOMPARE(d->digest, QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    // Equality byte for byte is possible because each value has one spelling: no leading zeros,
    // and hex in small letters.
    QCOMPARE(channelframe::encodeDigest(*d).body, body);
}

void TestChannelFrame::readsAnnounceBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "300 Отчёт.bin"_ba << true;
    QTest::newRow("empty name") << "0 "_ba << true;
    QTest::newRow("no blank") << "300"_ba << false;
    QTest::newRow("letters for the size") << "3k a"_ba << false;
    // A single 0 is a valid size, as the empty-name row shows, but a second digit may not follow
    // it.
    QTest::newRow("leading zero") << "00 a"_ba << false;
}

void TestChannelFrame::readsAnnounceBodies() {
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    const std::optional<channelframe::Announce> a = channelframe::parseAnnounce(body);
    QCOMPARE(a.has_value(), valid);
    if (valid)
        QCOMPARE(channelframe::encodeAnnounce(*a).body, body);
}

// The offer and the sender's answer: two decimal fields (the offer's digest between them and
// the name), each bounded as the stream header's size is.
void TestChannelFrame::readsResumeBodies_data() {
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QByteArray>("name");
    // The blanks on both sides are the field separators, so the rows can put this straight between
    // offset and name.
    const QByteArray hex = " 00112233445566778899aabbccddeeff ";
    const QByteArray offer = channelframe::OfferKind.toByteArray();
    const QByteArray resume = channelframe::ResumeKind.toByteArray();
    QTest::newRow("offer") << offer << "1000 610" + hex + "Отчёт.bin" << true << 1000ll << 610ll
                           << "Отчёт.bin"_ba;
    QTest::newRow("offer of nothing, name with blanks")
        << offer << "7 0" + hex + "a b" << true << 7ll << 0ll << "a b"_ba;
    // Past the end reads; the sender is the one that says no to it.
    QTest::newRow("offer past the end")
        << offer << "7 8" + hex + "x" << true << 7ll << 8ll << "x"_ba;
    QTest::newRow("offer, offset too large")
        << offer << "7 10000000000" + hex + "x" << false << 0ll << 0ll << QByteArray();
    QTest::newRow("offer, short digest")
        << offer << "7 1 0011 x"_ba << false << 0ll << 0ll << QByteArray();
    // The name stands where the digest is due and must not be taken for one.
    QTest::newRow("offer, no digest") << offer << "7 1 x"_ba << false << 0ll << 0ll << QByteArray();
    QTest::newRow("offer, signed offset")
        << offer << "7 +1" + hex + "x" << false << 0ll << 0ll << QByteArray();
    QTest::newRow("resume") << resume << "9999999999 9999999998 a.txt"_ba << true << 9999999999ll
                            << 9999999998ll << "a.txt"_ba;
    QTest::newRow("resume from the start, no name")
        << resume << "5 0 "_ba << true << 5ll << 0ll << QByteArray();
    // The name stands where the offset is due, so the body is refused rather than read with an
    // offset of zero.
    QTest::newRow("resume, one field")
        << resume << "5 a.txt"_ba << false << 0ll << 0ll << QByteArray();
    QTest::newRow("resume, leading zero")
        << resume << "5 05 a"_ba << false << 0ll << 0ll << QByteArray();
    QTest::newRow("resume, negative")
        << resume << "5 -1 a"_ba << false << 0ll << 0ll << QByteArray();
}

void TestChannelFrame::readsResumeBodies() {
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(qint64, size);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, name);
    // The kind chooses the parser, since the body does not say which it is: an offer has a digest
    // after the offset, a resume goes straight on to the name.
    if (kind == channelframe::OfferKind) {
        const std::optional<channelframe::Offer> o = channelframe::parseOffer(body);
        QCOMPARE(o.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE((std::tuple(o->size, o->offset, o->name)), std::tuple(size, offset, name));
        QCOMPARE(o->digest, QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        // The encoder must supply the right kind as well as the body. The extra parentheses keep
        // the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(channelframe::encodeOffer(*o), (Frame{kind, body}));
        return;
    }
    const std::optional<channelframe::Resume> r = channelframe::parseResume(body);
    QCOMPARE(r.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(*r, (channelframe::Resume{size, offset, name}));
    QCOMPARE(channelframe::encodeResume(*r), (Frame{kind, body}));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestChannelFrame)
#include "tst_channelframe.moc"
