// The tennis link's texts from the peer: the host's frame and the guest's bat reply.
#include "core/text.h"
#include "fuzzcheck.h"
#include "games/tennisframe.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The value of a sign and decimal digits, worked out the long way; none when the text is
// anything else or leaves 32 bits.
std::optional<std::int32_t> decimal(QStringView s) {
    const bool negative = s.startsWith(u'-');
    if (negative || s.startsWith(u'+'))
        s = s.sliced(1);
    if (s.isEmpty())
        return std::nullopt;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    while (s.size() > 1 && s.front() == u'0')
        s = s.sliced(1);
    if (s.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    for (QChar c : s)
        value = value * 10 + (c.unicode() - u'0');
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return std::int32_t(value);
}

bool operator==(const tennis::Frame& a, const tennis::Frame& b) {
    return a.read == b.read && a.brd1Left == b.brd1Left && a.ballLeft == b.ballLeft &&
           a.ballTop == b.ballTop && a.clientScore == b.clientScore &&
           a.serverScore == b.serverScore && a.clientText == b.clientText &&
           a.serverText == b.serverText && a.error == b.error;
}

tennis::Court anyCourt(FuzzedDataProvider& input) {
    tennis::Court c;
    c.Brd1Left = input.ConsumeIntegral<int>();
    c.Brd2Left = input.ConsumeIntegral<int>();
    c.BallLeft = input.ConsumeIntegral<int>();
    c.BallTop = input.ConsumeIntegral<int>();
    c.BallDX = input.ConsumeIntegral<int>();
    c.BallDY = input.ConsumeIntegral<int>();
    c.ClientScore = input.ConsumeIntegral<std::int32_t>();
    c.ServerScore = input.ConsumeIntegral<std::int32_t>();
    return c;
}

QString anyText(FuzzedDataProvider& input) {
    return text::decode(QByteArray::fromStdString(input.ConsumeRandomLengthString()));
}

// A frame read from the peer, on a court it only partly fills.
void checkFrame(const QString& read, const tennis::Court& before) {
    const tennis::Frame f = tennis::decodeFrame(read);
    FUZZ_CHECK(f.read >= 0 && f.read <= 5);
    FUZZ_CHECK(f.error.isEmpty() == (f.read == 5));
    if (f.read > 3)
        FUZZ_CHECK(decimal(f.clientText) == f.clientScore);
    if (f.read > 4)
        FUZZ_CHECK(decimal(f.serverText) == f.serverScore);

    // Any line end is as good as another.
    QString crOnly = read;
    crOnly.replace(u"\r\n"_s, u"\r"_s).replace(u'\n', u'\r');
    FUZZ_CHECK(tennis::decodeFrame(crOnly) == f);

    // The lines read land on the court, and nothing else moves.
    tennis::Court after = before;
    tennis::apply(f, after);
    tennis::Court expected = before;
    const int* values[] = {&f.brd1Left, &f.ballLeft, &f.ballTop, &f.clientScore, &f.serverScore};
    int* fields[] = {&expected.Brd1Left, &expected.BallLeft, &expected.BallTop,
                     &expected.ClientScore, &expected.ServerScore};
    for (int n = 0; n < f.read; ++n)
        *fields[n] = *values[n];
    FUZZ_CHECK(after == expected);
    if (f.read == 5) {
        const tennis::Frame again = tennis::decodeFrame(tennis::encodeFrame(after));
        FUZZ_CHECK(again.read == 5 && again.brd1Left == f.brd1Left &&
                   again.ballLeft == f.ballLeft && again.ballTop == f.ballTop &&
                   again.clientScore == f.clientScore && again.serverScore == f.serverScore);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The read first, so that a seed of plain text is a read as it stands.
    const QString read = anyText(input);

    // Ours, read back by the peer whole, with anything glued behind the frame.
    const tennis::Court court = anyCourt(input);
    const tennis::Frame f = tennis::decodeFrame(tennis::encodeFrame(court) + read);
    FUZZ_CHECK(f.error.isEmpty());
    tennis::Court back = court;
    back.Brd1Left = ~court.Brd1Left;
    back.BallLeft = ~court.BallLeft;
    back.BallTop = ~court.BallTop;
    back.ClientScore = ~court.ClientScore;
    back.ServerScore = ~court.ServerScore;
    tennis::apply(f, back);
    FUZZ_CHECK(back == court);
    FUZZ_CHECK(f.clientText == QString::number(court.ClientScore));
    FUZZ_CHECK(f.serverText == QString::number(court.ServerScore));

    // The guest's bat: the last reply of a read counts, whatever came before it.
    const int bat = input.ConsumeIntegral<int>();
    FUZZ_CHECK(tennis::decodeBatReply(tennis::encodeBatReply(bat)) == bat);
    FUZZ_CHECK(tennis::decodeBatReply(read + tennis::encodeBatReply(bat)) == bat);

    // Any read from the peer.
    FUZZ_CHECK(tennis::parseDecimal(read) == decimal(read));
    checkFrame(read, court);
    return 0;
}
