/*
 * Turns a board into text and back, stick n being the character at DigitsStart + n both ways;
 * decoding fills a local board and returns it only once all its digits have passed.
 */
#include "games/sticksboard.h"

#include "core/error.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace sticks {

namespace {
constexpr qsizetype DigitsStart = 2; // after "@S"
} // namespace

QString encodeBoard(const Board& board) {
    QString out = u"@S"_s;
    out.reserve(DigitsStart + StickCount);
    for (bool pressed : board)
        out += pressed ? u'1' : u'0';
    return out;
}

Board decodeBoard(const QString& message) {
    if (message.size() < DigitsStart + StickCount)
        throw Error(u"Неполный ход в палочки: пришло знаков %1, а нужно %2"_s.arg(message.size())
                        .arg(DigitsStart + StickCount));
    Board board{};
    for (int n = 0; n < StickCount; ++n) {
        const QChar c = message.at(DigitsStart + n);
        // Compared with the ASCII digits, since QChar::isDigit() would also accept those of other
        // scripts; '7' passes and counts as pressed.
        if (c < u'0' || c > u'9')
            throw Error(u"'%1' не является целым числом"_s.arg(c));
        board[n] = c != u'0';
    }
    return board;
}

int pressedCount(const Board& board) {
    return int(std::count(board.begin(), board.end(), true));
}

} // namespace sticks
