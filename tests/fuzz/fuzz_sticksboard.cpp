// The sticks board from the peer: any read either gives a whole board or throws Error, and a
// board of ours reads back as itself, whatever is glued behind it.
#include "core/error.h"
#include "core/text.h"
#include "fuzzcheck.h"
#include "games/sticksboard.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

std::optional<sticks::Board> tryDecode(const QString& message) {
    try {
        return sticks::decodeBoard(message);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The read first, so that a seed of plain text is a read as it stands.
    const QString read = text::decode(QByteArray::fromStdString(input.ConsumeRandomLengthString()));

    // Our own board, and what the peer reads of it with anything behind it.
    sticks::Board ours{};
    for (bool& stick : ours)
        stick = input.ConsumeBool();
    const QString sent = sticks::encodeBoard(ours);
    FUZZ_CHECK(sent.size() == 2 + sticks::StickCount && sent.startsWith(u"@S"_s));
    FUZZ_CHECK(sent.count(u'1') == sticks::pressedCount(ours));
    FUZZ_CHECK(tryDecode(sent) == ours);
    FUZZ_CHECK(tryDecode(sent + read) == ours);

    // Any read: a board exactly when 21 digits follow the first two characters, each stick
    // pressed unless its digit is 0. Written again it is a board of ours.
    const std::optional<sticks::Board> board = tryDecode(read);
    const QStringView digits = QStringView(read).mid(2, sticks::StickCount);
    const bool whole =
        digits.size() == sticks::StickCount &&
        std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    FUZZ_CHECK(board.has_value() == whole);
    if (!board)
        return 0;
    for (int n = 0; n < sticks::StickCount; ++n)
        FUZZ_CHECK((*board)[n] == (digits.at(n) != u'0'));
    FUZZ_CHECK(tryDecode(sticks::encodeBoard(*board)) == board);
    return 0;
}
