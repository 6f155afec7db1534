// The capability channel's hello as a copy reads it from any peer: in whatever pieces TCP hands
// over it comes to what the whole bytes say, never takes a byte past the hello or past its
// bound, refuses only at a byte that no hello could have, and a hello it completes is exactly
// our own encoding of what it read. The encoder refuses precisely the hellos the grammar
// forbids.
#include "control/hello.h"
#include "core/error.h"
#include "fuzzcheck.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

using hello::Reader;

namespace {

struct Outcome {
    Reader::Status status = Reader::Status::NeedMore;
    qsizetype taken = 0;
    Hello hello;
};

// Feeds `stream` cut at `cuts`, as the bytes of a connection arrive.
Outcome readInPieces(QByteArrayView stream, const std::vector<qsizetype>& cuts) {
    Reader r;
    qsizetype from = 0;
    for (std::size_t piece = 0; piece <= cuts.size() && from < stream.size(); ++piece) {
        const qsizetype end =
            piece < cuts.size() ? qMin(from + cuts[piece], stream.size()) : stream.size();
        QByteArrayView bytes = stream.sliced(from, end - from);
        const Reader::Status before = r.status();
        const qsizetype takenBefore = r.taken();
        r.feed(bytes);
        const qsizetype used = end - from - bytes.size();
        FUZZ_CHECK(r.taken() == takenBefore + used);
        // A reader that has its answer takes nothing more; one that needs more took it all.
        FUZZ_CHECK(before == Reader::Status::NeedMore || used == 0);
        FUZZ_CHECK(r.status() != Reader::Status::NeedMore || bytes.isEmpty());
        from += used;
        if (r.status() != Reader::Status::NeedMore)
            break;
    }
    return {r.status(), r.taken(), r.hello()};
}

bool allowedInName(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (!first && ((c >= '0' && c <= '9') || c == '-'));
}

// The grammar's rules, worked out the long way from the value.
bool fitsGrammar(const Hello& h) {
    if (h.lowest < 1 || h.highest > hello::MaxVersion || h.lowest > h.highest)
        return false;
    if (h.capabilities.size() > hello::MaxCapabilities)
        return false;
    auto digits = [](int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; };
    qsizetype length = hello::Magic.size() + 1 + digits(h.lowest) + 1;
    if (h.highest != h.lowest)
        length += 1 + digits(h.highest);
    if (!h.release.isEmpty()) {
        const QStringList numbers = h.release.split(u'.');
        if (numbers.size() != 2)
            return false;
        for (const QString& n : numbers) {
            bool ok = false;
            const int value = n.toInt(&ok);
            if (!ok || value < 0 || value > 999 || n != QString::number(value))
                return false;
        }
        length += 1 + h.release.size();
    }
    for (qsizetype i = 0; i < h.capabilities.size(); ++i) {
        const QString& name = h.capabilities[i];
        if (name.isEmpty() || name.size() > hello::MaxNameLength)
            return false;
        for (qsizetype k = 0; k < name.size(); ++k)
            if (name[k].unicode() > 0x7f || !allowedInName(char(name[k].unicode()), k == 0))
                return false;
        if (h.capabilities.indexOf(name) != i)
            return false;
        length += 1 + name.size();
    }
    return length <= hello::MaxLength;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The stream first, so that a seed of plain bytes is a hello as it stands. It is copied to a
    // buffer of its exact size, so that a read past its end is one past the allocation.
    const std::string text = input.ConsumeRandomLengthString();
    const std::vector<char> buffer(text.begin(), text.end());
    const QByteArrayView stream(buffer.data(), qsizetype(buffer.size()));
    std::vector<qsizetype> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 32));
    for (qsizetype& cut : cuts)
        cut = input.ConsumeIntegralInRange<qsizetype>(0, 64);

    Reader whole;
    QByteArrayView rest = stream;
    whole.feed(rest);
    FUZZ_CHECK(rest.size() == stream.size() - whole.taken());
    FUZZ_CHECK(whole.taken() <= hello::MaxLength + 1);
    const Outcome pieces = readInPieces(stream, cuts);
    FUZZ_CHECK(pieces.status == whole.status() && pieces.taken == whole.taken());

    switch (whole.status()) {
    case Reader::Status::NeedMore:
        FUZZ_CHECK(whole.taken() == stream.size() && whole.taken() <= hello::MaxLength);
        break;
    case Reader::Status::Malformed: {
        // Every byte before the refused one could still have begun a hello.
        Reader before;
        QByteArrayView prefix = stream.first(whole.taken() - 1);
        FUZZ_CHECK(before.feed(prefix) == Reader::Status::NeedMore);
        break;
    }
    case Reader::Status::Complete: {
        FUZZ_CHECK(pieces.hello == whole.hello());
        FUZZ_CHECK(stream[whole.taken() - 1] == '\n');
        FUZZ_CHECK(fitsGrammar(whole.hello()));
        const QByteArray again = hello::encode(whole.hello());
        FUZZ_CHECK(QByteArrayView(again) == stream.first(whole.taken()));
        // Each side works out the same version from the same two hellos.
        Hello ours;
        ours.lowest = 1;
        ours.highest = hello::CurrentVersion;
        ours.capabilities = {hello::Digest.toString(), hello::Resume.toString()};
        const auto a = hello::commonGround(ours, whole.hello());
        const auto b = hello::commonGround(whole.hello(), ours);
        FUZZ_CHECK(a.has_value() == b.has_value());
        if (a) {
            FUZZ_CHECK(a->version == b->version);
            FUZZ_CHECK(a->version >= whole.hello().lowest && a->version <= whole.hello().highest);
            for (const QString& name : a->capabilities)
                FUZZ_CHECK(whole.hello().capabilities.contains(name) &&
                           b->capabilities.contains(name));
        }
        const auto self = hello::commonGround(whole.hello(), whole.hello());
        FUZZ_CHECK(self && self->version == whole.hello().highest &&
                   self->capabilities == whole.hello().capabilities);
        break;
    }
    }

    // A hello built from the rest: encoded exactly when the grammar allows it, and read back.
    Hello made;
    made.lowest = input.ConsumeIntegralInRange<int>(-1, hello::MaxVersion + 1);
    made.highest = input.ConsumeIntegralInRange<int>(-1, hello::MaxVersion + 1);
    const int count = input.ConsumeIntegralInRange<int>(0, hello::MaxCapabilities + 2);
    for (int i = 0; i < count; ++i)
        made.capabilities << QString::fromLatin1(input.ConsumeRandomLengthString(20));
    QByteArray wire;
    bool encoded = true;
    try {
        wire = hello::encode(made);
    } catch (const Error&) {
        encoded = false;
    }
    FUZZ_CHECK(encoded == fitsGrammar(made));
    if (encoded) {
        Reader back;
        QByteArrayView bytes = wire;
        FUZZ_CHECK(back.feed(bytes) == Reader::Status::Complete && bytes.isEmpty());
        FUZZ_CHECK(back.hello() == made);
    }
    return 0;
}
