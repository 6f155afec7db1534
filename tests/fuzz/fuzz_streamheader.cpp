// The stream header as the receiver reads it: in whatever pieces TCP hands over, taking no
// more than the header asks for, it must come to what the whole bytes say at once.
#include "core/error.h"
#include "files/streamheader.h"
#include "fuzzcheck.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <vector>

using namespace streamheader;

namespace {

bool operator==(const Scan& a, const Scan& b) {
    return a.status == b.status && a.wanted == b.wanted && a.header.name == b.header.name &&
           a.header.size == b.header.size;
}

// The value of leading blanks, a sign and decimal digits, worked out the long way; none when
// the field is anything else. A value of 19 digits may be refused (no field of ours comes
// near one), so `sure` is false there.
std::optional<qint64> number(QByteArrayView field, bool& sure) {
    sure = true;
    while (!field.isEmpty() && field.front() == ' ')
        field = field.sliced(1);
    const bool negative = field.startsWith('-');
    if (negative || field.startsWith('+'))
        field = field.sliced(1);
    if (field.isEmpty())
        return std::nullopt;
    for (char c : field)
        if (c < '0' || c > '9')
            return std::nullopt;
    while (field.size() > 1 && field.front() == '0')
        field = field.sliced(1);
    if (field.size() > 19)
        return std::nullopt;
    sure = field.size() < 19;
    quint64 value = 0; // 19 digits fit
    for (char c : field)
        value = value * 10 + (c - '0');
    if (value > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return negative ? -qint64(value) : qint64(value);
}

// Reads `stream` cut into pieces at `cuts` as the receiver does, and checks every step.
// Returns what it came to and how many bytes it took.
Scan readInPieces(const QByteArray& stream, const std::vector<qsizetype>& cuts, qsizetype& taken) {
    QByteArray header;
    Scan s = scan(header);
    qsizetype from = 0;
    for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
        const qsizetype end =
            piece < cuts.size() ? qMin(from + cuts[piece], stream.size()) : stream.size();
        qsizetype at = from;
        for (;;) {
            const Scan next = scan(header);
            // An unfinished header always asks for more, and never for less than before.
            FUZZ_CHECK(next.status != Scan::Status::Incomplete || next.wanted > header.size());
            FUZZ_CHECK(next.wanted >= s.wanted);
            s = next;
            if (s.status != Scan::Status::Incomplete || at == end)
                break;
            const qsizetype more = qMin(s.wanted - header.size(), end - at);
            header += stream.sliced(at, more);
            at += more;
        }
        from = at;
        if (s.status != Scan::Status::Incomplete)
            break;
    }
    taken = header.size();
    return s;
}

void checkNumber(QByteArrayView field) {
    bool sure = true;
    const std::optional<qint64> expected = number(field, sure);
    const std::optional<qint64> parsed = parseNumber(field);
    FUZZ_CHECK(parsed == expected || (!sure && !parsed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The stream first, so that a seed of plain bytes is a stream as it stands.
    const QByteArray stream = QByteArray::fromStdString(input.ConsumeRandomLengthString());
    // Any bytes from a connection, in any pieces.
    std::vector<qsizetype> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 32));
    for (qsizetype& cut : cuts)
        cut = input.ConsumeIntegralInRange<qsizetype>(0, 64);

    // A header of ours, with data behind it, reads back as what was sent.
    const qint64 sizeSent = input.ConsumeIntegral<qint64>();
    const QByteArray name = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    const bool fits = sizeSent >= 0 && sizeSent <= MaxSize;
    QByteArray sent;
    try {
        sent = encode(name, sizeSent);
        FUZZ_CHECK(fits);
    } catch (const Error&) {
        FUZZ_CHECK(!fits);
    }
    if (fits) {
        const Scan back = scan(QByteArray(sent + name)); // data behind the header
        FUZZ_CHECK(back.status == Scan::Status::Complete && back.wanted == sent.size());
        FUZZ_CHECK(back.header.name == name && back.header.size == sizeSent);
    }

    const Scan whole = scan(stream);
    qsizetype taken = 0;
    const Scan pieces = readInPieces(stream, cuts, taken);
    FUZZ_CHECK(pieces == whole);
    switch (whole.status) {
    case Scan::Status::Incomplete:
        FUZZ_CHECK(taken == stream.size() && whole.wanted > stream.size());
        break;
    case Scan::Status::Bad:
        // Refused on the fields it needed, not on a byte behind them.
        FUZZ_CHECK(taken == whole.wanted);
        break;
    case Scan::Status::Complete:
        // Not one data byte went into the header, and ours would say the same.
        FUZZ_CHECK(taken == whole.wanted);
        FUZZ_CHECK(whole.wanted == NameLengthDigits + whole.header.name.size() + SizeDigits);
        FUZZ_CHECK(whole.header.size >= 0 && whole.header.size <= MaxSize);
        FUZZ_CHECK(scan(encode(whole.header.name, whole.header.size)) == whole);
        break;
    }
    checkNumber(stream.first(qMin<qsizetype>(stream.size(), NameLengthDigits)));
    checkNumber(stream);
    return 0;
}
