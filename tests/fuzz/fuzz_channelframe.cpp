// The capability channel's frames as a copy reads them from any peer: in whatever pieces TCP
// hands them over they come to what the whole bytes say, a frame never holds more than its
// bound, a frame read is exactly our own encoding of it, and the bodies of the kinds we know
// read back to the bytes they came from.
#include "control/channelframe.h"
#include "fuzzcheck.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

using channelframe::Frame;
using channelframe::Reader;

namespace {

struct Outcome {
    std::vector<Frame> frames;
    Reader::Status last = Reader::Status::NeedMore;
    qsizetype used = 0;
};

// Feeds `stream` in pieces of the given lengths (the rest in one), collecting every frame.
Outcome read(QByteArrayView stream, const std::vector<qsizetype>& cuts) {
    Outcome out;
    Reader r;
    qsizetype from = 0;
    for (std::size_t piece = 0; piece <= cuts.size() && from < stream.size(); ++piece) {
        const qsizetype end =
            piece < cuts.size() ? qMin(from + cuts[piece], stream.size()) : stream.size();
        QByteArrayView bytes = stream.sliced(from, end - from);
        while (!bytes.isEmpty() && out.last != Reader::Status::Malformed) {
            const qsizetype before = bytes.size();
            out.last = r.feed(bytes);
            out.used += before - bytes.size();
            if (out.last == Reader::Status::Complete) {
                const Frame& f = r.frame();
                FUZZ_CHECK(f.body.size() <= channelframe::MaxBodyLength);
                FUZZ_CHECK(!f.kind.isEmpty() && f.kind.size() <= channelframe::MaxKindLength);
                out.frames.push_back(f);
            }
        }
        from = end;
        if (out.last == Reader::Status::Malformed)
            break;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string text = input.ConsumeRandomLengthString();
    const std::vector<char> buffer(text.begin(), text.end());
    const QByteArrayView stream(buffer.data(), qsizetype(buffer.size()));
    std::vector<qsizetype> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 32));
    for (qsizetype& cut : cuts)
        cut = input.ConsumeIntegralInRange<qsizetype>(0, 64);

    const Outcome whole = read(stream, {});
    const Outcome pieces = read(stream, cuts);
    FUZZ_CHECK(whole.last == pieces.last && whole.used == pieces.used);
    FUZZ_CHECK(whole.frames == pieces.frames);

    // The frames read are the bytes taken, each in its one spelling.
    QByteArray again;
    for (const Frame& f : whole.frames) {
        again += channelframe::encode(f);
        if (const auto d = channelframe::parseDigest(f.body)) {
            FUZZ_CHECK(d->digest.size() == 16);
            FUZZ_CHECK(channelframe::encodeDigest(*d).body == f.body);
        }
        if (const auto a = channelframe::parseAnnounce(f.body))
            FUZZ_CHECK(channelframe::encodeAnnounce(*a).body == f.body);
        if (const auto o = channelframe::parseOffer(f.body)) {
            FUZZ_CHECK(o->digest.size() == 16 && o->offset >= 0 && o->size >= 0);
            FUZZ_CHECK(channelframe::encodeOffer(*o).body == f.body);
        }
        if (const auto r = channelframe::parseResume(f.body)) {
            FUZZ_CHECK(r->offset >= 0 && r->size >= 0);
            FUZZ_CHECK(channelframe::encodeResume(*r).body == f.body);
        }
    }
    FUZZ_CHECK(QByteArrayView(again) == stream.first(again.size()));
    if (whole.last == Reader::Status::Complete)
        FUZZ_CHECK(again.size() == whole.used);
    return 0;
}
